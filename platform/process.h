#ifndef DUVO_PLATFORM_PROCESS_H_
#define DUVO_PLATFORM_PROCESS_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace duvo {

// Starts the program and returns without waiting; a start that fails goes
// unreported, as the shell's would.
void StartProcess(const ProcessStart& request);

// Splits a parameter text into arguments the way Windows programs split their
// command line: blanks separate, double quotes group, and backslashes escape
// only the quotes they precede.
std::vector<std::wstring> SplitCommandLine(const std::wstring& parameters);

}  // namespace duvo

#endif  // DUVO_PLATFORM_PROCESS_H_
