#include <windows.h>

#include <string>

#include "platform/app_title.h"
#include "platform/message_box.h"
#include "platform/message_box_win32.h"

namespace duvo {
namespace {

// The full path of the running executable, or empty when it can't be known.
std::wstring OwnExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return L"";
    if (length < path.size()) return path.substr(0, length);
    if (path.size() >= 32768) return L"";  // longer than any Windows path
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::wstring MessageBoxTitle() { return ApplicationTitle(OwnExecutablePath()); }

bool ShowMessageBoxWith(MessageBoxFunction message_box, const std::wstring& title,
                        const std::wstring& text) {
  // 0 is failure by the documentation; Wine answers -1 without a display.
  return message_box(nullptr, text.c_str(), title.c_str(), MB_OK) > 0;
}

bool ShowMessageBox(const std::wstring& title, const std::wstring& text) {
  return ShowMessageBoxWith(MessageBoxW, title, text);
}

}  // namespace duvo
