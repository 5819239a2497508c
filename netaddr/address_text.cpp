#include "netaddr/address_text.h"

namespace duvo {

std::wstring FormatIPv4(const std::uint8_t* bytes) {
  std::wstring text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text += L'.';
    text += std::to_wstring(bytes[i]);
  }
  return text;
}

std::wstring FormatIPv6(const std::uint8_t* bytes) {
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = unsigned{bytes[2 * i]} << 8 | unsigned{bytes[2 * i + 1]};
  int best_start = -1;
  int best_length = 1;  // a single zero group is not shortened
  for (int start = 0; start < 8;) {
    int end = start;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - start > best_length) best_start = start, best_length = end - start;
    start = end > start ? end : start + 1;
  }
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring text;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      text += L"::";
      i += best_length - 1;
      continue;
    }
    if (!text.empty() && text.back() != L':') text += L':';
    bool digits = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (groups[i] >> shift) & 0xF;
      if (digit != 0 || digits || shift == 0) {
        text += kHex[digit];
        digits = true;
      }
    }
  }
  return text;
}

std::wstring SubnetMask(unsigned prefix_length) {
  const unsigned bits = prefix_length > 32 ? 32 : prefix_length;
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(mask >> 24), static_cast<std::uint8_t>(mask >> 16),
      static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask)};
  return FormatIPv4(bytes);
}

}  // namespace duvo
