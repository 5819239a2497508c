#include "netaddr/address_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace duvo {
namespace {

TEST(AddressTextTest, IPv6InItsCanonicalForm) {
  const struct {
    std::uint16_t groups[8];
    const wchar_t* text;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, L"::"},
      {{0, 0, 0, 0, 0, 0, 0, 1}, L"::1"},
      {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, L"2001:db8::1"},
      {{0xfe80, 0, 0, 0, 0x1, 0, 0, 1}, L"fe80::1:0:0:1"},  // the first of equal runs
      {{1, 0, 0, 2, 0, 0, 0, 3}, L"1:0:0:2::3"},            // the longest run
      {{1, 2, 3, 4, 5, 6, 7, 0}, L"1:2:3:4:5:6:7:0"},       // one zero group stays
      {{1, 0, 0, 0, 0, 0, 0, 0}, L"1::"},
      {{0xABCD, 0x0010, 0x00f0, 0, 0, 0, 0, 0xFFFF}, L"abcd:10:f0::ffff"},
  };
  for (const auto& c : cases) {
    std::uint8_t bytes[16];
    for (int i = 0; i < 8; ++i) {
      bytes[2 * i] = static_cast<std::uint8_t>(c.groups[i] >> 8);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(c.groups[i]);
    }
    EXPECT_EQ(FormatIPv6(bytes), c.text);
  }
}

}  // namespace
}  // namespace duvo
