#ifndef DUVO_PLATFORM_TERMINAL_BOX_POSIX_H_
#define DUVO_PLATFORM_TERMINAL_BOX_POSIX_H_

#include <cstddef>
#include <string>
#include <vector>

namespace duvo {

// The message box as a terminal shows it: a bordered box in UTF-8, sized in
// screen columns. The static binary carries no locale, so the widths come
// from tables made of the C library's own under C.UTF-8, which terminals
// and their programs count with (tools/generators/character-tables.py).

// The columns a terminal gives c: 0 for a combining mark or a conjoining
// jamo vowel or final, 2 for an East Asian wide or fullwidth character
// (and the few more that the C library counts two), 1 for the rest.
std::size_t ColumnWidth(char32_t c);
std::size_t ColumnWidth(const std::wstring& text);

// Whether the box shows c as it is: a code point that this Unicode leaves
// unassigned, whose width terminals do not agree on, it shows as "?".
bool ShownAsItIs(char32_t c);

// Breaks text at blanks into lines of at most width columns; a word wider
// than a line is cut into pieces of a line each, never between a character
// and the marks that combine with it.
std::vector<std::wstring> WrapToColumns(const std::wstring& text, std::size_t width);

// The box with title and text wrapped inside, every line equally wide and
// ending in CR LF, the prompt below it; no wider than terminal_columns when
// that is known (not 0) and narrower than the usual box. Code points that
// Unicode's tables leave unassigned are shown as "?".
std::string DrawTerminalBox(const std::wstring& title, const std::wstring& text,
                            std::size_t terminal_columns);

}  // namespace duvo

#endif  // DUVO_PLATFORM_TERMINAL_BOX_POSIX_H_
