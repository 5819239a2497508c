#include "platform/terminal_box_posix.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wchar.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/text.h"

namespace duvo {
namespace {

// The box's lines as a terminal shows them, each with its width in columns.
std::vector<std::wstring> BoxLines(const std::string& box) {
  std::vector<std::wstring> lines;
  const std::wstring text = FromUtf8(box);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
    if (end > start && (text[start] == L'+' || text[start] == L'|'))
      lines.push_back(text.substr(start, end - start));
  return lines;
}

// The title's rows, inner text only.
std::vector<std::wstring> TitleRows(const std::vector<std::wstring>& lines) {
  std::vector<std::wstring> rows;
  for (std::size_t i = 1; i < lines.size() && lines[i][0] == L'|'; ++i) {
    std::wstring row = lines[i].substr(2, lines[i].size() - 4);
    row.erase(row.find_last_not_of(L' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

TEST(TerminalBoxTest, ColumnsOfCharacters) {
  const struct {
    char32_t code;
    std::size_t columns;
  } cases[] = {
      {U'a', 1},    {0x00E9, 1}, {0x0301, 0},  // combining acute accent
      {0x20DD, 0},                             // combining enclosing circle (Me)
      {0x4E2D, 2},                             // CJK ideograph
      {0xFF21, 2},                             // fullwidth A
      {0x1F600, 2},                            // emoji
      {0x3000, 2},                             // ideographic space
      {0x20000, 2},                            // CJK extension B
      {0x0416, 1},                             // Cyrillic
      {0x2500, 1},                             // box drawing
      {0x1100, 2},                             // Hangul leading consonant
      {0x1160, 0},                             // Hangul jamo vowel filler
      {0x11A8, 0},                             // Hangul jamo final
      {0xD7B0, 0},                             // Hangul jamo extended-B vowel
      {0xD7CB, 0},                             // Hangul jamo extended-B final
      {0x0378, 1},                             // unassigned
      {0x1F8FF, 1},                            // unassigned, among wide emoji
      {0x2FFFD, 1},                            // unassigned, plane 2
  };
  for (const auto& c : cases) EXPECT_EQ(ColumnWidth(c.code), c.columns) << std::hex << c.code;
}

// Every character that the box shows as it is takes the columns that the C
// library counts under C.UTF-8, as tmux, readline and less do. Controls
// and format characters never reach the box; the C library counts no
// width for unassigned code points, nor for surrogates.
TEST(TerminalBoxTest, WidthsAreTheCLibrarysForEveryCodePoint) {
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr) << "the C library has no C.UTF-8 locale";
  std::size_t compared = 0;
  for (char32_t c = 0x20; c <= 0x10FFFF; ++c) {
    const int expected = wcwidth(static_cast<wchar_t>(c));
    if ((c >= 0x7F && c <= 0x9F) || IsInvisibleFormat(c) || !ShownAsItIs(c) || expected < 0)
      continue;
    ++compared;
    EXPECT_EQ(ColumnWidth(c), static_cast<std::size_t>(expected)) << std::hex << c;
  }
  setlocale(LC_CTYPE, "C");
  EXPECT_GT(compared, 250000u);
}

// Whatever the title, every line of the box is as wide as its border, and
// the title's rows hold all of it.
TEST(TerminalBoxTest, EveryLineHasTheBordersWidth) {
  const std::wstring family = L"\U0001F468?\U0001F469?\U0001F467";  // ZWJs already replaced
  const struct {
    const char* name;
    std::wstring title;
    std::vector<std::wstring> rows;
  } cases[] = {
      {"20 CJK ideographs", std::wstring(20, L'\u4e2d'), {std::wstring(20, L'\u4e2d')}},
      {"40 CJK ideographs",
       std::wstring(40, L'\u4e2d'),
       {std::wstring(30, L'\u4e2d'), std::wstring(10, L'\u4e2d')}},
      {"30 combining accents",
       L"e" + std::wstring(30, L'\u0301') + L"x",
       {L"e" + std::wstring(30, L'\u0301') + L"x"}},
      {"an emoji family", family, {family}},
      {"exactly 60 characters", std::wstring(60, L'x'), {std::wstring(60, L'x')}},
      {"a word of exactly the wrap width",
       L"ab " + std::wstring(60, L'y'),
       {L"ab", std::wstring(60, L'y')}},
      {"words filling a line exactly",
       std::wstring(29, L'a') + L" " + std::wstring(30, L'b'),
       {std::wstring(29, L'a') + L" " + std::wstring(30, L'b')}},
      {"a wide character at the cut",
       L"x" + std::wstring(30, L'\u4e2d'),
       {L"x" + std::wstring(29, L'\u4e2d'), L"\u4e2d"}},
      {"Hangul syllables of conjoining jamo",
       std::wstring(20, L'\u1100') + L"\u1161\u11A8\uD7B0\uD7CB",
       {std::wstring(20, L'\u1100') + L"\u1161\u11A8\uD7B0\uD7CB"}},
      {"unassigned code points", L"a\u0378b\U0001F8FFc", {L"a?b?c"}},
  };
  for (const auto& c : cases) {
    const std::vector<std::wstring> lines = BoxLines(DrawTerminalBox(c.title, L"text", 0));
    ASSERT_GT(lines.size(), 5u) << c.name;
    for (const std::wstring& line : lines) {
      EXPECT_EQ(ColumnWidth(line), 64u) << c.name << ": " << ToUtf8(line);
      EXPECT_TRUE(line.back() == L'|' || line.back() == L'+') << c.name;
    }
    EXPECT_EQ(TitleRows(lines), c.rows) << c.name;
  }
}

TEST(TerminalBoxTest, NarrowTerminalGetsANarrowerBox) {
  const std::wstring text = L"miniupnpc.dll does not exist, please place all the files into your";
  const struct {
    std::size_t terminal;
    std::size_t box;
  } cases[] = {{0, 64}, {200, 64}, {64, 64}, {63, 63}, {40, 40}, {24, 24}, {10, 20}};
  for (const auto& c : cases)
    for (const std::wstring& line : BoxLines(DrawTerminalBox(L"duvo-portmapper", text, c.terminal)))
      EXPECT_EQ(ColumnWidth(line), c.box) << c.terminal << ": " << ToUtf8(line);
}

}  // namespace
}  // namespace duvo
