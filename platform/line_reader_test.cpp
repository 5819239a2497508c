#include "platform/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace duvo {
namespace {

// Hands out one scripted chunk per read, then the end of input.
struct ScriptedInput {
  std::vector<std::wstring> chunks;
  std::size_t reads = 0;
  std::size_t operator()(wchar_t* buffer, std::size_t capacity) {
    if (reads >= chunks.size()) return reads++, 0;
    const std::wstring& chunk = chunks[reads++];
    EXPECT_LE(chunk.size(), capacity);
    chunk.copy(buffer, chunk.size());
    return chunk.size();
  }
};

TEST(LineReaderTest, StopsAtTheLineEndOfEachKindOfInput) {
  const struct {
    std::vector<std::wstring> chunks;
    LineEnd line_end;
    bool ended;
    std::size_t read_past;
    std::size_t reads;
  } cases[] = {
      // A console with line input: Enter arrives with the line, as CR LF
      // (the CR ends it; the LF is read past).
      {{L"typed\r\n"}, LineEnd::kCarriageReturnToo, true, 1, 1},
      // Line input switched off: a key at a time, Enter as a lone CR.
      {{L"a", L"b", L"\r", L"after"}, LineEnd::kCarriageReturnToo, true, 0, 3},
      // A file: a CR inside a line does not end it; the next line was read
      // with it.
      {{L"a\rb", L"c\nnext\n", L"after"}, LineEnd::kLineFeedOnly, true, 5, 2},
      // A long line across many chunks, then the end of input.
      {{std::wstring(1000, L'x'), std::wstring(1000, L'y')}, LineEnd::kLineFeedOnly, false, 0, 3},
      {{}, LineEnd::kCarriageReturnToo, false, 0, 1},
  };
  for (const auto& c : cases) {
    ScriptedInput input{c.chunks};
    const DiscardedLine line = DiscardLine<wchar_t>(std::ref(input), c.line_end);
    EXPECT_EQ(line.ended, c.ended);
    EXPECT_EQ(line.read_past, c.read_past);
    EXPECT_EQ(input.reads, c.reads);
  }
}

}  // namespace
}  // namespace duvo
