#ifndef DUVO_PLATFORM_MESSAGE_BOX_H_
#define DUVO_PLATFORM_MESSAGE_BOX_H_

#include <string>

namespace duvo {

// The title of the program's boxes: its application title, formed from the
// name the executable has now (app_title.h).
std::wstring MessageBoxTitle();

// A modal box with title, text and a single OK button that returns true once
// the user has dismissed it, or false at once when it cannot be shown (no
// terminal, no desktop).
bool ShowMessageBox(const std::wstring& title, const std::wstring& text);

}  // namespace duvo

#endif  // DUVO_PLATFORM_MESSAGE_BOX_H_
