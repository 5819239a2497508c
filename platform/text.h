#ifndef DUVO_PLATFORM_TEXT_H_
#define DUVO_PLATFORM_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace duvo {

// Wide text is UTF-32 where wchar_t has 32 bits and UTF-16 where it has 16
// (Windows). Malformed input becomes U+FFFD rather than failing: these
// conversions only carry text to and from the console.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

// An inclusive range of code points, as the generated character tables
// list them: in order, none overlapping.
struct CodePointRange {
  char32_t first, last;
};

// Whether c lies in one of the table's ranges.
bool InCodePointRanges(char32_t c, const CodePointRange* begin, const CodePointRange* end);

// Whether c is invisible formatting: Unicode's format characters (Cf:
// zero-width spaces and joiners, direction marks, embeddings, overrides,
// isolates, the byte-order mark, soft hyphens, tags...) and the variation
// selectors. They could make shown text read backwards or hide in it.
bool IsInvisibleFormat(char32_t c);

// A character that is safe to put on a terminal: control characters (C0,
// DEL and C1) become '?', so that text from outside, such as the name the
// executable was given, cannot move the cursor, clear the screen or
// retitle the window. So do the invisible format characters.
inline wchar_t Printable(wchar_t c) {
  const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
  return control || IsInvisibleFormat(static_cast<char32_t>(c)) ? L'?' : c;
}

// The text with every control and format character replaced as Printable
// does; where wide text is UTF-16, a format character beyond the BMP (a
// surrogate pair) becomes one '?'.
std::wstring PrintableText(std::wstring_view text);

// The text and line_end as plain ASCII through a buffer on the stack, for
// when memory has run out: anything else becomes '?'. write(data, size) is
// called for each full buffer and for the rest; it must not throw.
template <typename Write>
void WriteAsciiLine(std::wstring_view text, std::string_view line_end, Write write) noexcept {
  char buffer[256];
  static_assert(sizeof buffer > 2, "room for a line end");
  std::size_t used = 0;
  for (const wchar_t c : text) {
    buffer[used++] = c < 0x80 ? static_cast<char>(Printable(c)) : '?';
    if (used + line_end.size() >= sizeof buffer) {
      write(buffer, used);
      used = 0;
    }
  }
  for (const char c : line_end) buffer[used++] = c;
  write(buffer, used);
}

}  // namespace duvo

#endif  // DUVO_PLATFORM_TEXT_H_
