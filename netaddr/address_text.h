#ifndef DUVO_NETADDR_ADDRESS_TEXT_H_
#define DUVO_NETADDR_ADDRESS_TEXT_H_

#include <cstdint>
#include <string>

namespace duvo {

// Four bytes in network order as dotted decimal: 192.168.1.20.
std::wstring FormatIPv4(const std::uint8_t* bytes);

// Sixteen bytes in network order in the canonical text form (RFC 5952):
// lower-case hex groups without leading zeros, and the longest run of two or
// more zero groups (the first of equal runs) written as "::".
std::wstring FormatIPv6(const std::uint8_t* bytes);

// The IPv4 subnet mask of a prefix length, as dotted decimal; lengths past
// 32 count as 32.
std::wstring SubnetMask(unsigned prefix_length);

}  // namespace duvo

#endif  // DUVO_NETADDR_ADDRESS_TEXT_H_
