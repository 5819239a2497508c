#ifndef DUVO_NETADDR_NETLINK_REPLY_LINUX_H_
#define DUVO_NETADDR_NETLINK_REPLY_LINUX_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "netaddr/socket_stack.h"

namespace duvo {

struct NetlinkLink {
  int index = 0;
  unsigned flags = 0;  // IFF_*
};

struct NetlinkAddress {
  int index = 0;
  int family = 0;  // AF_INET or AF_INET6
  int prefix_length = 0;
  std::uint32_t flags = 0;  // IFA_F_*
  std::array<std::uint8_t, 16> bytes{};
};

// What the kernel has answered so far to one dump request.
struct NetlinkDump {
  std::vector<NetlinkLink> links;
  std::vector<NetlinkAddress> addresses;
  bool done = false;
};

// Adds one datagram of the kernel's answer to the dump request numbered
// sequence. Every length is checked before it is read: a truncated or
// malformed datagram throws Failure ("NetlinkReplyError"), an error reported
// by the kernel throws Failure ("SystemError") with its text.
void ParseNetlinkDatagram(const std::uint8_t* data, std::size_t size, std::uint32_t sequence,
                          NetlinkDump* dump);

// The local address list from a link dump and an address dump: links in
// index order, loopback links passed over, and of each link that is up and
// running the addresses in the kernel's order that are neither tentative, nor
// failed duplicate detection, nor deprecated.
LocalAddressList BuildAddressList(std::vector<NetlinkLink> links,
                                  const std::vector<NetlinkAddress>& addresses);

}  // namespace duvo

#endif  // DUVO_NETADDR_NETLINK_REPLY_LINUX_H_
