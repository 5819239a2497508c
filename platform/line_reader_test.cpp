#include "platform/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(LineReaderTest, ConsoleInputEndsAtEitherLineEnd) {
  const struct {
    std::vector<std::wstring> chunks;
    bool ended;
    std::size_t read_past;
    std::size_t reads;
  } cases[] = {
      // A console with line input: Enter arrives with the line, as CR LF
      // (the CR ends it; the LF is read past).
      {{L"typed\r\n"}, true, 1, 1},
      // Line input switched off: a key at a time, Enter as a lone CR.
      {{L"a", L"b", L"\r", L"after"}, true, 0, 3},
      // A line fed as LF alone, the next line read with it.
      {{L"ab", L"c\nnext\n", L"after"}, true, 5, 2},
      // A long line across many chunks, then the end of input.
      {{std::wstring(1000, L'x'), std::wstring(1000, L'y')}, false, 0, 3},
      {{}, false, 0, 1},
  };
  for (const auto& c : cases) {
    ScriptedInput input{c.chunks};
    const DiscardedLine line = DiscardCharacterLine(std::ref(input));
    EXPECT_EQ(line.ended, c.ended);
    EXPECT_EQ(line.read_past, c.read_past);
    EXPECT_EQ(input.reads, c.reads);
  }
}

// Bytes from a file or pipe, in chunks of a scripted size.
struct ByteInput {
  std::string bytes;
  std::size_t chunk;
  std::size_t at = 0;
  std::size_t operator()(char* buffer, std::size_t capacity) {
    const std::size_t n = std::min({chunk, capacity, bytes.size() - at});
    bytes.copy(buffer, n, at);
    at += n;
    return n;
  }
};

TEST(LineReaderTest, ByteInputEndsAtItsEncodingsLineEnd) {
  using namespace std::string_literals;
  const std::string utf16_line = "\xFF\xFE"s + "x\0\r\0\n\0"s;
  const std::string utf16_next = "n\0e\0x\0t\0\r\0\n\0"s;
  const struct {
    const char* input;
    std::string bytes;
    bool ended;
    std::size_t past;  // bytes after the line end, wherever the reads cut
  } cases[] = {
      {"ANSI", "typed\r\nnext line\r\n", true, 11},
      // A CR inside a line does not end it.
      {"ANSI, a lone CR inside a line", "a\rbc\nnext\nafter", true, 10},
      {"UTF-8 with its mark",
       "\xEF\xBB\xBF"
       "caf\xC3\xA9\r\nrest",
       true, 4},
      // The 0x0A byte after the line end's 0x0A is the 0x00 that ends it.
      {"UTF-16 LE with its mark", utf16_line + utf16_next, true, utf16_next.size()},
      // U+010A has the byte 0x0A: no line end.
      {"UTF-16 LE, a 0x0A byte inside a character", "\xFF\xFE\x0A\x01\n\0rest"s, true, 4},
      // A 0x0A 0x00 that straddles two code units is no line end either.
      {"UTF-16 LE, 0x0A 0x00 across units",
       "\xFF\xFE"
       "a\x0A\0b\n\0"s,
       true, 0},
      {"UTF-16 LE, no line end",
       "\xFF\xFE"
       "a\0b\0"s,
       false, 0},
      {"UTF-16 without a mark is taken for bytes", "x\0\n\0y\0"s, true, 3},
  };
  for (const auto& c : cases) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      ByteInput input{c.bytes, chunk};
      const DiscardedLine line = DiscardByteLine(std::ref(input));
      EXPECT_EQ(line.ended, c.ended) << c.input << ", chunks of " << chunk;
      // What was read past the line end is what the reader has not yet
      // been handed, counted back from where it stopped.
      if (c.ended) {
        EXPECT_EQ(c.bytes.size() - input.at + line.read_past, c.past) << c.input;
      }
    }
  }
}

}  // namespace
}  // namespace duvo
