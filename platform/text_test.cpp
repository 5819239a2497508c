#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace duvo {
namespace {

TEST(TextTest, RoundTripsAcrossAllEncodingLengths) {
  const std::wstring text = L"a\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(ToUtf8(text), "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
}

TEST(TextTest, MalformedUtf8BecomesReplacementCharacters) {
  const struct {
    std::string bytes;
    std::wstring expected;
  } cases[] = {
      {"\xff", L"\ufffd"},
      {"a\xc3", L"a\ufffd"},          // truncated sequence
      {"\xc0\xaf", L"\ufffd\ufffd"},  // overlong slash
      {"\xed\xa0\x80", L"\ufffd"},    // encoded surrogate
      {"\xe4\xb8"
       "x",
       L"\ufffdx"},  // trail byte missing
  };
  for (const auto& c : cases) EXPECT_EQ(FromUtf8(c.bytes), c.expected) << c.bytes;
}

TEST(TextTest, ControlCharactersAreNotPassedToTheTerminal) {
  // ESC (a CSI or OSC sequence), BEL, DEL and the one-character C1 CSI.
  EXPECT_EQ(PrintableText(L"a\x1b]0;title\x07"
                          L"b\x1b[2Jc\x7f\x9b"
                          L"1m\r\n\t"),
            L"a?]0;title?b?[2Jc??1m???");
  EXPECT_EQ(PrintableText(L"caf\u00e9 \u4e2d"), L"caf\u00e9 \u4e2d");
  // Invisible format characters: zero-width, direction marks, embeddings,
  // overrides and isolates; their neighbours pass.
  EXPECT_EQ(PrintableText(L"a\u200Bb\u200Fc\u202Ad\u202Ee\u2066f\u2069g\u200Ah\u2070"),
            L"a?b?c?d?e?f?g\u200Ah\u2070");
}

// Every format character (Unicode's Cf), line and paragraph separator (Zl,
// Zp) and variation selector, also past
// the BMP, where Windows' UTF-16 holds them as surrogate pairs; their
// neighbours, visible look-alikes among them, pass.
TEST(TextTest, EveryInvisibleFormatCharacterIsReplaced) {
  const struct {
    char32_t code;
    bool replaced;
  } cases[] = {
      {0xFEFF, true},    // byte-order mark, zero-width no-break space
      {0x061C, true},    // Arabic letter mark
      {0x2060, true},    // word joiner
      {0x00AD, true},    // soft hyphen
      {0x180E, true},    // Mongolian vowel separator
      {0x200D, true},    // zero-width joiner
      {0xE0001, true},   // language tag
      {0xE0041, true},   // tag letter A
      {0xE007F, true},   // cancel tag
      {0xFE00, true},    // variation selector 1
      {0xFE0F, true},    // variation selector 16 (emoji presentation)
      {0xE0100, true},   // variation selector 17
      {0xE01EF, true},   // variation selector 256
      {0x00AC, false},   // not sign, beside the soft hyphen
      {0x2064, true},    // invisible plus
      {0x2028, true},    // line separator
      {0x2029, true},    // paragraph separator
      {0x2065, false},   // unassigned between the invisible operators and isolates
      {0xFE10, false},   // vertical comma, after the selectors
      {0x1F600, false},  // an emoji
      {0xE0080, false},  // unassigned, after the tags
  };
  for (const auto& c : cases) {
    std::wstring one;
    if (sizeof(wchar_t) == 2 && c.code >= 0x10000) {
      one.push_back(static_cast<wchar_t>(0xD800 + ((c.code - 0x10000) >> 10)));
      one.push_back(static_cast<wchar_t>(0xDC00 + ((c.code - 0x10000) & 0x3FF)));
    } else {
      one.push_back(static_cast<wchar_t>(c.code));
    }
    EXPECT_EQ(PrintableText(L"a" + one + L"b"), c.replaced ? L"a?b" : L"a" + one + L"b")
        << std::hex << static_cast<unsigned long>(c.code);
  }
}

// The last-resort line: ASCII only, in buffer-sized pieces, whatever its
// length.
TEST(TextTest, AsciiLineGoesOutWholeInPieces) {
  const struct {
    std::wstring text;
    std::string line_end;
    std::string expected;
  } cases[] = {
      {L"OutOfMemory: not enough", "\n", "OutOfMemory: not enough\n"},
      {L"caf\u00e9 \x1b[2J", "\r\n", "caf? ?[2J\r\n"},
      {std::wstring(600, L'x'), "\r\n", std::string(600, 'x') + "\r\n"},
      {std::wstring(255, L'y'), "\n", std::string(255, 'y') + "\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> pieces;
    WriteAsciiLine(c.text, c.line_end,
                   [&](const char* data, std::size_t size) { pieces.emplace_back(data, size); });
    std::string whole;
    for (const std::string& piece : pieces) {
      EXPECT_LE(piece.size(), 256u);
      whole += piece;
    }
    EXPECT_EQ(whole, c.expected);
  }
}

}  // namespace
}  // namespace duvo
