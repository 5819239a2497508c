#include "platform/message_box_win32.h"

#include <gtest/gtest.h>

#include <string>

namespace duvo {
namespace {

int answer = 0;
std::wstring shown_title, shown_text;
unsigned shown_type = 0;

int WINAPI RecordingMessageBox(HWND, LPCWSTR text, LPCWSTR title, UINT type) {
  shown_title = title;
  shown_text = text;
  shown_type = type;
  return answer;
}

// Only an answer of a button counts as shown: 0 (the documented failure)
// and -1 (Wine without a display) send the text elsewhere.
TEST(MessageBoxTest, OnlyAButtonsAnswerCountsAsShown) {
  const struct {
    int answer;
    bool shown;
  } cases[] = {{IDOK, true}, {0, false}, {-1, false}};
  for (const auto& c : cases) {
    answer = c.answer;
    EXPECT_EQ(ShowMessageBoxWith(RecordingMessageBox, L"Duvo-portmapper", L"upnp.exe does not"),
              c.shown)
        << c.answer;
    EXPECT_EQ(shown_title, L"Duvo-portmapper");
    EXPECT_EQ(shown_text, L"upnp.exe does not");
    EXPECT_EQ(shown_type, static_cast<unsigned>(MB_OK));
  }
}

}  // namespace
}  // namespace duvo
