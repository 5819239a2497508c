#ifndef DUVO_PLATFORM_LINE_READER_H_
#define DUVO_PLATFORM_LINE_READER_H_

// The Windows line readers, kept portable so that their rules are
// tested on every system. POSIX keeps a reader of its own (stream_posix.h):
// it must give back what it read past the line by seeking the descriptor,
// wait on a terminal that another program left non-blocking and notice a
// hang-up, all of which need the descriptor itself.

#include <cstddef>

namespace duvo {

struct DiscardedLine {
  bool ended = false;         // a line end was seen (false: the input ended first)
  std::size_t read_past = 0;  // characters of the last chunk after the line end
};

// Reads chunks of console characters with read_chunk(buffer, capacity),
// which answers how many it read (0: the input has ended) and throws on
// failure, until a line has ended; the rest of that line is dropped in
// bounded memory. A line ends at LF, or at a CR: a console whose line
// input a client switched off gives Enter as a lone CR. What was read past
// the line end is counted.
template <typename ReadChunk>
DiscardedLine DiscardCharacterLine(ReadChunk read_chunk) {
  wchar_t buffer[4096 / sizeof(wchar_t)];
  for (;;) {
    const std::size_t read = read_chunk(buffer, sizeof buffer / sizeof(wchar_t));
    if (read == 0) return {};
    for (std::size_t i = 0; i < read; ++i) {
      if (buffer[i] == L'\n' || buffer[i] == L'\r') return {true, read - i - 1};
    }
  }
}

// The same for input that arrives as bytes (a file or pipe), where what
// was read past the line is counted so that input which can seek gives it
// back to the next reader. The bytes are text in the ANSI code page or
// UTF-8, ended by the byte 0x0A alone (a CR ends nothing); or, where the
// input starts with UTF-16 LE's byte-order mark (Windows PowerShell 5
// writes files so by default), UTF-16 LE, ended by the code unit 0x000A,
// where a 0x0A byte alone is no line end. read_past counts bytes, from
// after the whole line end.
template <typename ReadChunk>
DiscardedLine DiscardByteLine(ReadChunk read_chunk) {
  char buffer[4096];
  std::size_t read = read_chunk(buffer, sizeof buffer);
  // The mark is two bytes, which a pipe may hand out one at a time.
  if (read == 1) read += read_chunk(buffer + 1, sizeof buffer - 1);
  const bool utf16 = read >= 2 && buffer[0] == '\xFF' && buffer[1] == '\xFE';
  std::size_t offset = 0;       // bytes of the input before buffer[0]
  bool low_byte_is_lf = false;  // UTF-16: the last low byte read was 0x0A
  for (; read > 0; offset += read, read = read_chunk(buffer, sizeof buffer)) {
    for (std::size_t i = 0; i < read; ++i) {
      if (!utf16) {
        if (buffer[i] == '\n') return {true, read - i - 1};
      } else if ((offset + i) % 2 == 0) {
        low_byte_is_lf = buffer[i] == '\n';
      } else if (low_byte_is_lf && buffer[i] == '\0') {
        return {true, read - i - 1};
      }
    }
  }
  return {};
}

}  // namespace duvo

#endif  // DUVO_PLATFORM_LINE_READER_H_
