#ifndef DUVO_PLATFORM_TEXT_H_
#define DUVO_PLATFORM_TEXT_H_

#include <string>

namespace duvo {

// Wide text is UTF-32 where wchar_t has 32 bits and UTF-16 where it has 16
// (Windows). Malformed input becomes U+FFFD rather than failing: these
// conversions only carry text to and from the console.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

}  // namespace duvo

#endif  // DUVO_PLATFORM_TEXT_H_
