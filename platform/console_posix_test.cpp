#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"

namespace duvo {
namespace {

// What a write of the console layer put on one standard stream, read back
// from a file that stood in for it.
template <typename Write>
std::string WrittenTo(int stream, Write write) {
  FILE* file = tmpfile();
  EXPECT_NE(file, nullptr);
  fflush(nullptr);
  const int saved = dup(stream);
  dup2(fileno(file), stream);
  write();
  dup2(saved, stream);
  close(saved);
  std::string written(64, '\0');
  written.resize(static_cast<std::size_t>(pread(fileno(file), written.data(), written.size(), 0)));
  fclose(file);
  return written;
}

// Text from outside (a file's name, a system's message) reaches either
// stream with its control and format characters replaced: none of them
// can move the cursor, retitle the terminal or reorder what follows.
TEST(ConsolePosixTest, OutsideTextIsWrittenWithItsControlsReplaced) {
  const struct {
    std::wstring text;
    std::string shown;
  } cases[] = {
      {L"name\x1b]0;owned\x07 end", "name?]0;owned? end\n"},
      {L"two\nlines\rback", "two?lines?back\n"},
      {L"right\x202e"
       L"tfel \x2028next",
       "right?tfel ?next\n"},
      {L"caf\xe9", "caf\xc3\xa9\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WrittenTo(STDOUT_FILENO, [&] { WriteOutputLine(c.text); }), c.shown);
    EXPECT_EQ(WrittenTo(STDERR_FILENO, [&] { WriteErrorOutputLine(c.text); }), c.shown);
  }
}

}  // namespace
}  // namespace duvo
