#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "netaddr/netlink_reply.h"
#include "netaddr/socket_stack.h"
#include "platform/failure.h"

namespace duvo {
namespace {

[[noreturn]] void ThrowSystemError(const wchar_t* call) {
  throw SystemFailure(L"SystemError", call, errno);
}

// Closes the descriptor on every way out; the destructor never throws.
class NetlinkSocket {
 public:
  NetlinkSocket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
    if (fd_ < 0) ThrowSystemError(L"socket(AF_NETLINK)");
    // The kernel answers a dump at once; a silent socket must not hang the
    // launcher forever.
    timeval timeout{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~NetlinkSocket() { close(fd_); }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;

  void Dump(std::uint16_t type, std::uint32_t sequence, NetlinkDump* dump) {
    SendDumpRequest(type, sequence);
    std::vector<std::uint8_t> buffer(32 * 1024);
    while (!dump->done) {
      const std::size_t size = ReceiveFromKernel(&buffer);
      if (size > 0) ParseNetlinkDatagram(buffer.data(), size, sequence, dump);
    }
  }

 private:
  void SendDumpRequest(std::uint16_t type, std::uint32_t sequence) {
    struct {
      nlmsghdr header;
      rtgenmsg body;
    } request;
    std::memset(&request, 0, sizeof request);
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body.rtgen_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd_, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0)
      ThrowSystemError(L"sendto(netlink)");
  }

  // Receives one datagram into buffer, first growing it to the datagram's
  // size. Returns 0 for a datagram that did not come from the kernel.
  std::size_t ReceiveFromKernel(std::vector<std::uint8_t>* buffer) {
    for (;;) {
      const ssize_t pending = recv(fd_, buffer->data(), buffer->size(), MSG_PEEK | MSG_TRUNC);
      if (pending < 0) {
        if (errno == EINTR) continue;
        ThrowSystemError(L"recv(netlink)");
      }
      if (static_cast<std::size_t>(pending) > buffer->size())
        buffer->resize(static_cast<std::size_t>(pending));
      sockaddr_nl sender{};
      socklen_t sender_size = sizeof sender;
      const ssize_t n = recvfrom(fd_, buffer->data(), buffer->size(), 0,
                                 reinterpret_cast<sockaddr*>(&sender), &sender_size);
      if (n < 0) {
        if (errno == EINTR) continue;
        ThrowSystemError(L"recvfrom(netlink)");
      }
      const bool from_kernel = sender_size == sizeof sender && sender.nl_pid == 0;
      return from_kernel ? static_cast<std::size_t>(n) : 0;
    }
  }

  int fd_;
};

class NetlinkEnumerator : public AdapterEnumerator {
 public:
  LocalAddressList List() override {
    NetlinkSocket socket;
    NetlinkDump links;
    socket.Dump(RTM_GETLINK, 1, &links);
    NetlinkDump addresses;
    socket.Dump(RTM_GETADDR, 2, &addresses);
    return BuildAddressList(std::move(links.links), addresses.addresses);
  }
};

}  // namespace

// Sockets on Linux need no library start.
void StartSocketLibrary() {}

std::unique_ptr<AdapterEnumerator> CreateSystemAdapterEnumerator() {
  return std::make_unique<NetlinkEnumerator>();
}

}  // namespace duvo
