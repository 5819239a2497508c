#ifndef DUVO_PLATFORM_MESSAGE_BOX_H_
#define DUVO_PLATFORM_MESSAGE_BOX_H_

#include <string>

namespace duvo {

// The full path of the running executable, or empty when it can't be known.
std::wstring OwnExecutablePath();

// A modal box with title, text and a single OK button that returns true once
// the user has dismissed it, or false at once when it cannot be shown (no
// terminal, no desktop).
bool ShowMessageBox(const std::wstring& title, const std::wstring& text);

}  // namespace duvo

#endif  // DUVO_PLATFORM_MESSAGE_BOX_H_
