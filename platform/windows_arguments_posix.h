#ifndef DUVO_PLATFORM_WINDOWS_ARGUMENTS_POSIX_H_
#define DUVO_PLATFORM_WINDOWS_ARGUMENTS_POSIX_H_

#include <string>
#include <vector>

namespace duvo {

// POSIX only: a program started here gets an argument vector, not the one
// text that Windows hands over. Splits a parameter text into arguments the
// way Windows programs split their command line: blanks separate, double
// quotes group, and backslashes escape only the quotes they precede.
std::vector<std::wstring> SplitWindowsParameters(const std::wstring& parameters);

}  // namespace duvo

#endif  // DUVO_PLATFORM_WINDOWS_ARGUMENTS_POSIX_H_
