#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "netaddr/netlink_reply_linux.h"
#include "netaddr/socket_stack.h"
#include "platform/failure.h"
#include "platform/unique_fd_posix.h"

namespace duvo {
namespace {

// The kernel fills each dump datagram up to the room the reader last asked
// for (a page at least), so a small buffer keeps its work and ours small. A
// datagram that needs more (a link with many alternative names) is sized
// before it is read, and the buffer grows to it.
constexpr std::size_t kFirstBufferSize = 8 * 1024;

// A route netlink socket, closed on every way out.
class NetlinkSocket {
 public:
  NetlinkSocket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
    if (!fd_.valid()) throw SystemFailure(FailureKind::kSystem, L"socket(AF_NETLINK)", errno);
  }

  // The kernel answers a dump request at once and in full, so each receive
  // returns without waiting.
  void Dump(std::uint16_t type, std::uint32_t sequence, std::vector<std::uint8_t>* buffer,
            NetlinkDump* dump) {
    SendDumpRequest(type, sequence);
    while (!dump->done) {
      const std::size_t size = ReceiveFromKernel(buffer);
      if (size > 0) ParseNetlinkDatagram(buffer->data(), size, sequence, dump);
    }
  }

 private:
  void SendDumpRequest(std::uint16_t type, std::uint32_t sequence) {
    // Room for the header, a link or address message and one attribute.
    struct {
      nlmsghdr header;
      ifinfomsg link;
      rtattr mask_header;
      std::uint32_t mask;
    } request;
    std::memset(&request, 0, sizeof request);
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    if (type == RTM_GETLINK) {
      // Leaves out the traffic counters of a link's virtual functions (SR-IOV
      // network cards list one set per function); the link's own counters
      // come regardless.
      request.header.nlmsg_len = sizeof request;
      request.link.ifi_family = AF_UNSPEC;
      request.mask_header.rta_type = IFLA_EXT_MASK;
      request.mask_header.rta_len = RTA_LENGTH(sizeof request.mask);
      request.mask = RTEXT_FILTER_SKIP_STATS;
    } else {
      request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd_.get(), &request, request.header.nlmsg_len, 0,
               reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
      throw SystemFailure(FailureKind::kSystem, L"sendto(netlink)", errno);
  }

  // One datagram, sized first with MSG_PEEK | MSG_TRUNC (which copies
  // nothing into a buffer of no room), so that none is ever cut short: a
  // dump's datagram cannot be asked for again. Returns 0 for a datagram that
  // did not come from the kernel.
  std::size_t ReceiveFromKernel(std::vector<std::uint8_t>* buffer) {
    const std::size_t size =
        Call(L"recv(netlink)", [&] { return recv(fd_.get(), nullptr, 0, MSG_PEEK | MSG_TRUNC); });
    if (size > buffer->size()) buffer->resize(size);
    sockaddr_nl sender{};
    iovec room{buffer->data(), buffer->size()};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &room;
    message.msg_iovlen = 1;
    const std::size_t n =
        Call(L"recvmsg(netlink)", [&] { return recvmsg(fd_.get(), &message, 0); });
    const bool from_kernel = message.msg_namelen == sizeof sender && sender.nl_pid == 0;
    return from_kernel ? n : 0;
  }

  // The call's answer, called again when a signal interrupted it.
  template <typename Receive>
  static std::size_t Call(const wchar_t* name, Receive receive) {
    for (;;) {
      const ssize_t n = receive();
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw SystemFailure(FailureKind::kSystem, name, errno);
    }
  }

  UniqueFd fd_;
};

}  // namespace

// Sockets on Linux need no library start.
void StartSocketLibrary() {}

LocalAddressList ListSystemAdapters() {
  std::vector<std::uint8_t> buffer(kFirstBufferSize);
  NetlinkSocket socket;
  NetlinkDump links;
  socket.Dump(RTM_GETLINK, 1, &buffer, &links);
  NetlinkDump addresses;
  socket.Dump(RTM_GETADDR, 2, &buffer, &addresses);
  return BuildAddressList(std::move(links.links), addresses.addresses);
}

}  // namespace duvo
