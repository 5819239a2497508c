#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"

namespace duvo {
namespace {

// What a write of the console layer put on one standard handle, read back
// from a file that stood in for it.
template <typename Write>
std::string WrittenTo(DWORD which, Write write) {
  wchar_t folder[MAX_PATH], path[MAX_PATH];
  EXPECT_NE(GetTempPathW(MAX_PATH, folder), 0u);
  EXPECT_NE(GetTempFileNameW(folder, L"dvc", 0, path), 0u);
  const HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE saved = GetStdHandle(which);
  SetStdHandle(which, file);
  write();
  SetStdHandle(which, saved);
  std::string written(64, '\0');
  DWORD read = 0;
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  ReadFile(file, written.data(), static_cast<DWORD>(written.size()), &read, nullptr);
  CloseHandle(file);
  written.resize(read);
  return written;
}

// Text from outside (a file's name, a system's message) reaches either
// stream with its control and format characters replaced: none of them
// can move the cursor, retitle a terminal or reorder what follows.
TEST(ConsoleWin32Test, OutsideTextIsWrittenWithItsControlsReplaced) {
  const struct {
    std::wstring text;
    std::string shown;
  } cases[] = {
      {L"name\x1b]0;owned\x07 end", "name?]0;owned? end\r\n"},
      {L"two\r\nlines", "two??lines\r\n"},
      {L"right\x202e"
       L"tfel \x2028next",
       "right?tfel ?next\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WrittenTo(STD_OUTPUT_HANDLE, [&] { WriteOutputLine(c.text); }), c.shown);
    EXPECT_EQ(WrittenTo(STD_ERROR_HANDLE, [&] { WriteErrorOutputLine(c.text); }), c.shown);
  }
}

}  // namespace
}  // namespace duvo
