#include <cstddef>

#include "platform/lower_case.h"

namespace duvo {
namespace {

struct CaseRange {
  char32_t first;
  char32_t last;
  int delta;
  unsigned step;
};

// The static binary carries no locale files, and towlower in the C locale
// lowers only A to Z: the mapping comes with the program.
constexpr CaseRange kLowerCase[] = {
#include "platform/lower_case_table_posix.inc"
};

wchar_t LowerLetter(wchar_t letter) {
  const auto code = static_cast<char32_t>(letter);
  for (const CaseRange& range : kLowerCase) {
    if (code < range.first) break;  // the ranges are in order
    if (code <= range.last && (code - range.first) % range.step == 0)
      return static_cast<wchar_t>(static_cast<long>(code) + range.delta);
  }
  return letter;
}

}  // namespace

std::wstring LowerCase(std::wstring text) {
  for (wchar_t& letter : text) letter = LowerLetter(letter);
  return text;
}

}  // namespace duvo
