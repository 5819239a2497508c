#ifndef DUVO_PLATFORM_MESSAGE_BOX_WIN32_H_
#define DUVO_PLATFORM_MESSAGE_BOX_WIN32_H_

#include <windows.h>

#include <string>

namespace duvo {

// MessageBoxW's type, taken from its declaration.
using MessageBoxFunction = decltype(&::MessageBoxW);

// ShowMessageBox with the system's function passed in, so that a test can
// give the answers Wine never gives (0, by the documentation a failure).
bool ShowMessageBoxWith(MessageBoxFunction message_box, const std::wstring& title,
                        const std::wstring& text);

}  // namespace duvo

#endif  // DUVO_PLATFORM_MESSAGE_BOX_WIN32_H_
