#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "netaddr/get_ip.h"
#include "platform/text.h"

namespace duvo {
namespace {

// What getifaddrs lists as IPv4 addresses of links that are up and running
// and not loopback: the reference, apart from the launcher's own listing.
std::set<std::string> Ipv4AddressesOfThisMachine() {
  std::set<std::string> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP) ||
        !(entry->ifa_flags & IFF_RUNNING))
      continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
              sizeof text);
    found.insert(text);
  }
  freeifaddrs(list);
  return found;
}

// On the machine the test runs on: the address found is one getifaddrs lists
// too, and never a loopback address. A machine that lists none cannot show
// that, and fails rather than skips: a skipped case counts as passed.
TEST(GetIPTest, FindsAnAddressOfThisMachine) {
  const std::set<std::string> known = Ipv4AddressesOfThisMachine();
  ASSERT_FALSE(known.empty()) << "getifaddrs lists no IPv4 address but loopback";
  const std::string address = ToUtf8(GetIP());
  EXPECT_EQ(known.count(address), 1u) << "'" << address << "'";
  EXPECT_NE(address.rfind("127.", 0), 0u) << address;
}

}  // namespace
}  // namespace duvo
