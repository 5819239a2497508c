#include "netaddr/netlink_reply_linux.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "netaddr/address_text.h"
#include "platform/failure.h"

namespace duvo {
namespace {

// A bounded view of reply bytes; reads copy, since the kernel's alignment is
// not promised for data that comes from anywhere else.
struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
};

[[noreturn]] void Malformed(const std::wstring& what) {
  throw Failure(FailureKind::kNetlinkReply, L"malformed netlink reply: " + what);
}

template <typename T>
T ReadAt(Bytes bytes, std::size_t offset, const wchar_t* what) {
  if (offset > bytes.size || bytes.size - offset < sizeof(T)) Malformed(what);
  T value;
  std::memcpy(&value, bytes.data + offset, sizeof(T));
  return value;
}

// Calls visit(type, payload) for each route attribute in bytes.
template <typename Visit>
void ForEachAttribute(Bytes bytes, Visit visit) {
  std::size_t offset = 0;
  while (offset < bytes.size) {
    const auto attribute = ReadAt<rtattr>(bytes, offset, L"truncated attribute header");
    if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > bytes.size - offset)
      Malformed(L"attribute length " + std::to_wstring(attribute.rta_len));
    visit(attribute.rta_type,
          Bytes{bytes.data + offset + RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0)});
    offset += std::min<std::size_t>(RTA_ALIGN(attribute.rta_len), bytes.size - offset);
  }
}

void ParseLink(Bytes payload, NetlinkDump* dump) {
  const auto info = ReadAt<ifinfomsg>(payload, 0, L"truncated link message");
  dump->links.push_back(NetlinkLink{info.ifi_index, info.ifi_flags});
}

void ParseAddress(Bytes payload, NetlinkDump* dump) {
  const auto info = ReadAt<ifaddrmsg>(payload, 0, L"truncated address message");
  if (info.ifa_family != AF_INET && info.ifa_family != AF_INET6) return;
  const std::size_t length = info.ifa_family == AF_INET ? 4 : 16;
  NetlinkAddress address;
  address.index = static_cast<int>(info.ifa_index);
  address.family = info.ifa_family;
  address.prefix_length = info.ifa_prefixlen;
  address.flags = info.ifa_flags;
  bool have_local = false;
  bool have_any = false;
  const std::size_t header = NLMSG_ALIGN(sizeof(ifaddrmsg));
  if (payload.size < header) Malformed(L"truncated address message");
  ForEachAttribute(Bytes{payload.data + header, payload.size - header},
                   [&](unsigned short type, Bytes value) {
                     if (type == IFA_FLAGS) {
                       address.flags = ReadAt<std::uint32_t>(value, 0, L"short address flags");
                     } else if (type == IFA_LOCAL || type == IFA_ADDRESS) {
                       if (value.size != length) Malformed(L"address of wrong length");
                       // On point-to-point links IFA_ADDRESS is the peer's.
                       if (type == IFA_LOCAL || !have_local)
                         std::memcpy(address.bytes.data(), value.data, length);
                       have_local = have_local || type == IFA_LOCAL;
                       have_any = true;
                     }
                   });
  if (!have_any) Malformed(L"address message without an address");
  dump->addresses.push_back(address);
}

// The kernel reports errors as negative errno values; anything can arrive,
// and INT_MIN has no positive counterpart.
[[noreturn]] void ThrowKernelError(int negative_errno) {
  const int error = negative_errno == INT_MIN ? INT_MAX : -negative_errno;
  throw SystemFailure(FailureKind::kSystem, L"netlink dump", error);
}

void ParseMessage(std::uint16_t type, Bytes payload, NetlinkDump* dump) {
  switch (type) {
    case NLMSG_DONE:
      if (payload.size >= sizeof(int)) {
        const int status = ReadAt<int>(payload, 0, L"truncated done message");
        if (status < 0) ThrowKernelError(status);
      }
      dump->done = true;
      break;
    case NLMSG_ERROR: {
      const int error = ReadAt<int>(payload, 0, L"truncated error message");
      if (error < 0) ThrowKernelError(error);
      break;
    }
    case RTM_NEWLINK:
      ParseLink(payload, dump);
      break;
    case RTM_NEWADDR:
      ParseAddress(payload, dump);
      break;
    default:
      break;
  }
}

bool IsPreferred(const NetlinkAddress& address) {
  return (address.flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED | IFA_F_DEPRECATED)) == 0;
}

}  // namespace

void ParseNetlinkDatagram(const std::uint8_t* data, std::size_t size, std::uint32_t sequence,
                          NetlinkDump* dump) {
  const Bytes bytes{data, size};
  std::size_t offset = 0;
  while (offset < size && !dump->done) {
    const auto header = ReadAt<nlmsghdr>(bytes, offset, L"truncated message header");
    if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > size - offset)
      Malformed(L"message length " + std::to_wstring(header.nlmsg_len));
    // Anything not answering our request is somebody else's business.
    if (header.nlmsg_seq == sequence) {
      ParseMessage(header.nlmsg_type,
                   Bytes{data + offset + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN}, dump);
    }
    offset += std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), size - offset);
  }
}

LocalAddressList BuildAddressList(std::vector<NetlinkLink> links,
                                  const std::vector<NetlinkAddress>& addresses) {
  std::stable_sort(links.begin(), links.end(),
                   [](const NetlinkLink& a, const NetlinkLink& b) { return a.index < b.index; });
  LocalAddressList list;
  for (const NetlinkLink& link : links) {
    if (link.flags & IFF_LOOPBACK) continue;
    if ((link.flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) continue;
    for (const NetlinkAddress& address : addresses) {
      if (address.index != link.index || !IsPreferred(address)) continue;
      if (address.family == AF_INET) {
        list.push_back({IpVersion::kV4, FormatIPv4(address.bytes.data()),
                        SubnetMask(static_cast<unsigned>(address.prefix_length))});
      } else {
        list.push_back({IpVersion::kV6, FormatIPv6(address.bytes.data()), L""});
      }
    }
  }
  return list;
}

}  // namespace duvo
