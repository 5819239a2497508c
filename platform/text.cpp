#include "platform/text.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace duvo {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void AppendUtf8(char32_t c, std::string* out) {
  if (c > 0x10FFFF || IsSurrogate(c)) c = kReplacement;
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendWide(char32_t c, std::wstring* out) {
  if (sizeof(wchar_t) == 2 && c >= 0x10000) {
    c -= 0x10000;
    out->push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out->push_back(static_cast<wchar_t>(c));
  }
}

// Decodes one code point at text[*i], advancing *i past it.
char32_t NextUtf8(const std::string& text, std::size_t* i) {
  const auto lead = static_cast<unsigned char>(text[(*i)++]);
  if (lead < 0x80) return lead;
  int trail = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0 && lead >= 0xC2) {  // C0 and C1 only ever start overlongs
    trail = 1, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    trail = 2, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    trail = 3, c = lead & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < trail; ++k) {
    if (*i >= text.size()) return kReplacement;
    const auto next = static_cast<unsigned char>(text[*i]);
    if ((next & 0xC0) != 0x80) return kReplacement;
    c = (c << 6) | (next & 0x3F);
    ++*i;
  }
  if (c < min || c > 0x10FFFF || IsSurrogate(c)) return kReplacement;
  return c;
}

// Decodes one code point of wide text at text[*i], advancing *i past it: a
// UTF-16 surrogate pair is one; a lone surrogate stays as it is.
char32_t NextWide(std::wstring_view text, std::size_t* i) {
  const char32_t c = static_cast<char32_t>(text[(*i)++]);
  if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && *i < text.size()) {
    const char32_t low = static_cast<char32_t>(text[*i]);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      ++*i;
      return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return c;
}

}  // namespace

std::string ToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) AppendUtf8(NextWide(text, &i), &out);
  return out;
}

bool InCodePointRanges(char32_t c, const CodePointRange* begin, const CodePointRange* end) {
  const CodePointRange* found = std::lower_bound(
      begin, end, c, [](const CodePointRange& range, char32_t code) { return range.last < code; });
  return found != end && found->first <= c;
}

bool IsInvisibleFormat(char32_t c) {
  static constexpr CodePointRange kFormat[] = {
#include "platform/format_characters_table.inc"
  };
  return InCodePointRanges(c, std::begin(kFormat), std::end(kFormat));
}

std::wstring PrintableText(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = NextWide(text, &i);
    if (i - start == 1) {
      out.push_back(Printable(text[start]));
    } else if (IsInvisibleFormat(c)) {
      out.push_back(L'?');  // one character, one mark
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) AppendWide(NextUtf8(text, &i), &out);
  return out;
}

}  // namespace duvo
