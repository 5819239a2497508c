#include <windows.h>

#include "platform/lower_case.h"

namespace duvo {

// CharLowerBuffW lowers by Unicode's tables on every Windows from 95 and
// NT on; the C runtime's towlower lowers only A to Z in the C locale.
std::wstring LowerCase(std::wstring text) {
  if (!text.empty()) CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

}  // namespace duvo
