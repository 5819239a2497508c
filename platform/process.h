#ifndef DUVO_PLATFORM_PROCESS_H_
#define DUVO_PLATFORM_PROCESS_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace duvo {

// Starts the program and returns without waiting; a start that fails goes
// unreported, as the shell's would.
void StartProcess(const ProcessStart& request);

}  // namespace duvo

#endif  // DUVO_PLATFORM_PROCESS_H_
