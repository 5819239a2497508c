#include "platform/terminal_box_posix.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "platform/text.h"

namespace duvo {
namespace {

// The text's columns in the usual box, and the least that a narrow
// terminal still gets: below that, it wraps the box's lines itself.
constexpr std::size_t kTextWidth = 60;
constexpr std::size_t kLeastTextWidth = 16;
// "| " and " |" around each line.
constexpr std::size_t kBorderColumns = 4;

constexpr CodePointRange kZeroWidth[] = {
#include "platform/column_zero_table_posix.inc"
};
constexpr CodePointRange kWide[] = {
#include "platform/column_wide_table_posix.inc"
};
constexpr CodePointRange kUnassigned[] = {
#include "platform/unassigned_table_posix.inc"
};

// A code point that this Unicode leaves unassigned has no width that
// terminals agree on (some draw it in none, some in one): shown as "?",
// it takes one column on every terminal.
std::wstring WithUnassignedShown(const std::wstring& text) {
  std::wstring shown = text;
  for (wchar_t& c : shown)
    if (!ShownAsItIs(static_cast<char32_t>(c))) c = L'?';
  return shown;
}

std::wstring Padded(const std::wstring& text, std::size_t width) {
  const std::size_t columns = ColumnWidth(text);
  return columns >= width ? text : text + std::wstring(width - columns, L' ');
}

// The longest start of word that fits in width columns, with the marks
// that combine with its last character; at least one character.
std::size_t FittingLength(const std::wstring& word, std::size_t width) {
  std::size_t length = 0;
  std::size_t columns = 0;
  while (length < word.size()) {
    const std::size_t next = ColumnWidth(static_cast<char32_t>(word[length]));
    if (length > 0 && next > 0 && columns + next > width) break;
    columns += next;
    ++length;
  }
  return length;
}

}  // namespace

std::size_t ColumnWidth(char32_t c) {
  if (InCodePointRanges(c, std::begin(kZeroWidth), std::end(kZeroWidth))) return 0;
  if (InCodePointRanges(c, std::begin(kWide), std::end(kWide))) return 2;
  return 1;
}

bool ShownAsItIs(char32_t c) {
  return !InCodePointRanges(c, std::begin(kUnassigned), std::end(kUnassigned));
}

std::size_t ColumnWidth(const std::wstring& text) {
  std::size_t columns = 0;
  for (const wchar_t c : text) columns += ColumnWidth(static_cast<char32_t>(c));
  return columns;
}

std::vector<std::wstring> WrapToColumns(const std::wstring& text, std::size_t width) {
  std::vector<std::wstring> lines;
  std::wstring line;
  std::size_t line_columns = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(L' ', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring word = text.substr(start, end - start);
    std::size_t columns = ColumnWidth(word);
    // A word that fits beside what the line holds goes there; one that
    // fits a line of its own starts the next.
    if (!line.empty() && line_columns + 1 + columns > width) {
      lines.push_back(line);
      line.clear();
      line_columns = 0;
    }
    // The line is empty here: a word wider than a line fits beside nothing.
    while (columns > width) {
      const std::size_t length = FittingLength(word, width);
      lines.push_back(word.substr(0, length));
      word.erase(0, length);
      columns = ColumnWidth(word);
    }
    line_columns += (line.empty() ? 0 : 1) + columns;
    line += (line.empty() ? L"" : L" ") + word;
    start = end + 1;
  }
  lines.push_back(line);
  return lines;
}

std::string DrawTerminalBox(const std::wstring& title, const std::wstring& text,
                            std::size_t terminal_columns) {
  std::size_t width = kTextWidth;
  if (terminal_columns > 0 && terminal_columns < kTextWidth + kBorderColumns)
    width = std::max(terminal_columns, kLeastTextWidth + kBorderColumns) - kBorderColumns;
  // CR before each LF: a terminal left without output processing (stty raw,
  // -opost, -onlcr) would otherwise start each row where the last ended.
  const std::wstring end = L"\r\n";
  const std::wstring rule = L"+" + std::wstring(width + 2, L'-') + L"+" + end;
  std::wstring box = end + rule;
  for (const std::wstring& line : WrapToColumns(WithUnassignedShown(title), width))
    box += L"| " + Padded(line, width) + L" |" + end;
  box += rule;
  for (const std::wstring& line : WrapToColumns(WithUnassignedShown(text), width))
    box += L"| " + Padded(line, width) + L" |" + end;
  const std::wstring ok = L"[ OK ]";
  box += L"| " + Padded(L"", width) + L" |" + end;
  box +=
      L"| " + Padded(std::wstring((width - ok.size()) / 2, L' ') + ok, width) + L" |" + end + rule;
  box += L"Press Enter to close this message. ";
  return ToUtf8(box);
}

}  // namespace duvo
