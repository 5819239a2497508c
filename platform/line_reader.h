#ifndef DUVO_PLATFORM_LINE_READER_H_
#define DUVO_PLATFORM_LINE_READER_H_

#include <cstddef>

namespace duvo {

enum class LineEnd {
  kLineFeedOnly,
  // A terminal or console whose line editing was switched off gives Enter
  // as a lone carriage return.
  kCarriageReturnToo,
};

// Reads chunks with read_chunk(buffer, capacity), which answers how many
// characters it read (0: the input has ended) and throws on failure, until
// a line has ended; the rest of that line is dropped in bounded memory.
// Returns whether a line end was seen (false: the input ended first).
template <typename Char, typename ReadChunk>
bool DiscardLine(ReadChunk read_chunk, LineEnd line_end) {
  Char buffer[4096 / sizeof(Char)];
  for (;;) {
    const std::size_t read = read_chunk(buffer, sizeof buffer / sizeof(Char));
    if (read == 0) return false;
    for (std::size_t i = 0; i < read; ++i) {
      if (buffer[i] == Char('\n')) return true;
      if (buffer[i] == Char('\r') && line_end == LineEnd::kCarriageReturnToo) return true;
    }
  }
}

}  // namespace duvo

#endif  // DUVO_PLATFORM_LINE_READER_H_
