#ifndef DUVO_PLATFORM_APP_TITLE_H_
#define DUVO_PLATFORM_APP_TITLE_H_

#include <string>

namespace duvo {

// What the title falls back on where the path gives no name.
inline constexpr const wchar_t* kProgramName = L"duvo-portmapper";

// The application title formed from an executable's path: the file name,
// leading dots left out, up to its next dot, every letter after the first
// in lower case; kProgramName where that leaves nothing (an empty path, a
// name of dots alone), so that a title is never empty.
std::wstring ApplicationTitle(const std::wstring& executable_path);

}  // namespace duvo

#endif  // DUVO_PLATFORM_APP_TITLE_H_
