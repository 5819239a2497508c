#ifndef DUVO_PLATFORM_COMMAND_LINE_H_
#define DUVO_PLATFORM_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace duvo {

// Splits a parameter text into arguments the way Windows programs split their
// command line: blanks separate, double quotes group, and backslashes escape
// only the quotes they precede.
std::vector<std::wstring> SplitCommandLine(const std::wstring& parameters);

}  // namespace duvo

#endif  // DUVO_PLATFORM_COMMAND_LINE_H_
