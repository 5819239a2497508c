// Feeds arbitrary bytes to the netlink reply parser as if the kernel had
// sent them, then builds the address list from whatever was accepted. Any
// crash, out-of-bounds read or sanitizer report is a finding; a Failure is
// the expected answer to a malformed reply.
#include <cstddef>
#include <cstdint>

#include "netaddr/netlink_reply_linux.h"
#include "platform/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The launcher numbers its link dump 1 and its address dump 2.
  for (std::uint32_t sequence : {1u, 2u}) {
    duvo::NetlinkDump dump;
    try {
      duvo::ParseNetlinkDatagram(data, size, sequence, &dump);
      duvo::BuildAddressList(dump.links, dump.addresses);
    } catch (const duvo::Failure&) {
    }
  }
  return 0;
}
