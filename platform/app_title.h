#ifndef DUVO_PLATFORM_APP_TITLE_H_
#define DUVO_PLATFORM_APP_TITLE_H_

#include <string>

namespace duvo {

// The application title formed from an executable's path: the file name up
// to its first dot, every letter after the first in lower case.
std::wstring ApplicationTitle(const std::wstring& executable_path);

}  // namespace duvo

#endif  // DUVO_PLATFORM_APP_TITLE_H_
