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

std::wstring SubnetMask(unsigned prefix_length) {
  const unsigned bits = prefix_length > 32 ? 32 : prefix_length;
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(mask >> 24), static_cast<std::uint8_t>(mask >> 16),
      static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask)};
  return FormatIPv4(bytes);
}

}  // namespace duvo
