#include "netaddr/netlink_reply_linux.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/failure.h"

namespace duvo {
namespace {

using Datagram = std::vector<std::uint8_t>;
constexpr std::uint32_t kSequence = 7;

void Append(Datagram* out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  out->resize((out->size() + 3) & ~std::size_t{3});
}

Datagram Attribute(unsigned short type, const void* data, std::size_t size) {
  rtattr header{static_cast<unsigned short>(RTA_LENGTH(size)), type};
  Datagram out;
  Append(&out, &header, sizeof header);
  Append(&out, data, size);
  return out;
}

Datagram Message(std::uint16_t type, const Datagram& payload, std::uint32_t sequence = kSequence) {
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + payload.size());
  header.nlmsg_type = type;
  header.nlmsg_seq = sequence;
  Datagram out;
  Append(&out, &header, sizeof header);
  Append(&out, payload.data(), payload.size());
  return out;
}

Datagram Link(int index, unsigned flags, std::uint32_t sequence = kSequence) {
  ifinfomsg info{};
  info.ifi_index = index;
  info.ifi_flags = flags;
  Datagram payload;
  Append(&payload, &info, sizeof info);
  return Message(RTM_NEWLINK, payload, sequence);
}

Datagram Address(int index, const char* text, std::vector<Datagram> extra = {}) {
  ifaddrmsg info{};
  const bool v6 = std::strchr(text, ':') != nullptr;
  info.ifa_family = v6 ? AF_INET6 : AF_INET;
  info.ifa_prefixlen = v6 ? 64 : 24;
  info.ifa_index = static_cast<unsigned>(index);
  std::uint8_t bytes[16];
  inet_pton(info.ifa_family, text, bytes);
  Datagram payload;
  Append(&payload, &info, sizeof info);
  const Datagram local = Attribute(IFA_LOCAL, bytes, v6 ? 16 : 4);
  payload.insert(payload.end(), local.begin(), local.end());
  for (const Datagram& attribute : extra)
    payload.insert(payload.end(), attribute.begin(), attribute.end());
  return Message(RTM_NEWADDR, payload);
}

Datagram Done() { return Message(NLMSG_DONE, Datagram(4, 0)); }

Datagram Join(std::initializer_list<Datagram> parts) {
  Datagram out;
  for (const Datagram& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

NetlinkDump Parse(const Datagram& datagram) {
  NetlinkDump dump;
  ParseNetlinkDatagram(datagram.data(), datagram.size(), kSequence, &dump);
  return dump;
}

// The failure that parsing raises: its kind and system code, and its text.
struct Raised {
  FailureKind kind = FailureKind::kSystem;
  int code = -1;  // -1: nothing was raised
  std::wstring text;
};

Raised FailureOf(const Datagram& datagram) {
  try {
    Parse(datagram);
  } catch (const Failure& failure) {
    return {failure.kind(), failure.system_code(), failure.type_name() + L": " + failure.message()};
  }
  return {};
}

TEST(NetlinkReplyTest, ReadsLinksAddressesAndTheEnd) {
  const std::uint32_t deprecated = IFA_F_DEPRECATED;
  const NetlinkDump dump =
      Parse(Join({Link(2, IFF_UP | IFF_RUNNING),
                  Address(2, "192.168.1.20", {Attribute(IFA_FLAGS, &deprecated, 4)}),
                  Link(9, 0, kSequence + 1), Done()}));
  ASSERT_EQ(dump.links.size(), 1u);
  EXPECT_EQ(dump.links[0].index, 2);
  ASSERT_EQ(dump.addresses.size(), 1u);
  EXPECT_EQ(dump.addresses[0].flags, deprecated);
  EXPECT_EQ(dump.addresses[0].bytes[0], 192);
  EXPECT_TRUE(dump.done);
}

TEST(NetlinkReplyTest, LocalAddressWinsOverThePeerAddress) {
  std::uint8_t peer[4] = {10, 0, 0, 1};
  const NetlinkDump dump = Parse(Address(3, "10.0.0.2", {Attribute(IFA_ADDRESS, peer, 4)}));
  ASSERT_EQ(dump.addresses.size(), 1u);
  EXPECT_EQ(dump.addresses[0].bytes[3], 2);
}

TEST(NetlinkReplyTest, KernelErrorBecomesSystemError) {
  nlmsgerr error{};
  error.error = -EPERM;
  Datagram payload;
  Append(&payload, &error, sizeof error);
  const Raised permission = FailureOf(Message(NLMSG_ERROR, payload));
  EXPECT_EQ(permission.kind, FailureKind::kSystem);
  EXPECT_EQ(permission.code, EPERM);
  EXPECT_EQ(permission.text.rfind(L"SystemError: netlink dump: ", 0), 0u);
  // A value with no positive counterpart still reads as an error.
  const int lowest = INT_MIN;
  const Raised odd =
      FailureOf(Message(NLMSG_DONE, Datagram(reinterpret_cast<const std::uint8_t*>(&lowest),
                                             reinterpret_cast<const std::uint8_t*>(&lowest) + 4)));
  EXPECT_EQ(odd.kind, FailureKind::kSystem);
  EXPECT_EQ(odd.code, INT_MAX);
}

TEST(NetlinkReplyTest, MalformedRepliesFailWithoutReadingPastTheEnd) {
  const Datagram good = Address(2, "192.168.1.20");
  Datagram long_length = good;
  long_length[0] = 0xff;  // nlmsg_len past the datagram
  Datagram short_length = good;
  short_length[0] = 8, short_length[1] = 0;  // shorter than its own header
  Datagram bad_attribute = good;
  bad_attribute[NLMSG_HDRLEN + sizeof(ifaddrmsg)] = 2;  // rta_len below the attribute header
  Datagram long_attribute = good;
  long_attribute[NLMSG_HDRLEN + sizeof(ifaddrmsg)] = 200;
  std::uint8_t five[5] = {};
  std::uint8_t two[2] = {};
  ifaddrmsg bare{};
  bare.ifa_family = AF_INET;
  Datagram bare_payload;
  Append(&bare_payload, &bare, sizeof bare);
  const struct {
    const char* name;
    Datagram datagram;
  } cases[] = {
      {"truncated header", Datagram(good.begin(), good.begin() + 10)},
      {"length past end", long_length},
      {"length below header", short_length},
      {"attribute below its header", bad_attribute},
      {"attribute past end", long_attribute},
      {"truncated message", Datagram(good.begin(), good.end() - 4)},
      {"address of wrong length",
       Message(RTM_NEWADDR, Join({bare_payload, Attribute(IFA_LOCAL, five, 5)}))},
      {"address without address", Message(RTM_NEWADDR, bare_payload)},
      {"short flags", Message(RTM_NEWADDR, Join({bare_payload, Attribute(IFA_FLAGS, two, 2)}))},
      {"short link", Message(RTM_NEWLINK, Datagram(4, 0))},
      {"short address", Message(RTM_NEWADDR, Datagram(4, 0))},
      {"short error", Message(NLMSG_ERROR, Datagram(2, 0))},
  };
  for (const auto& c : cases) {
    // A copy of exactly the datagram's size lets ASan catch any read beyond it.
    const Raised raised = FailureOf(Datagram(c.datagram));
    EXPECT_EQ(raised.kind, FailureKind::kNetlinkReply) << c.name;
    EXPECT_EQ(raised.text.rfind(L"NetlinkReplyError: malformed netlink reply", 0), 0u)
        << c.name << ": " << std::string(raised.text.begin(), raised.text.end());
  }
}

NetlinkAddress Addr(int index, const char* text, std::uint32_t flags = 0) {
  const NetlinkDump dump = Parse(Address(index, text));
  NetlinkAddress address = dump.addresses.at(0);
  address.flags = flags;
  return address;
}

std::vector<std::wstring> Texts(const LocalAddressList& list) {
  std::vector<std::wstring> texts;
  for (const LocalAddressEntry& entry : list)
    texts.push_back((entry.version == IpVersion::kV4 ? L"v4 " : L"v6 ") + entry.address);
  return texts;
}

TEST(BuildAddressListTest, FollowsTheAdapterRule) {
  const unsigned up = IFF_UP | IFF_RUNNING;
  const struct {
    const char* name;
    std::vector<NetlinkLink> links;
    std::vector<NetlinkAddress> addresses;
    std::vector<std::wstring> expected;
  } cases[] = {
      {"loopback only", {{1, up | IFF_LOOPBACK}}, {Addr(1, "127.0.0.1"), Addr(1, "::1")}, {}},
      {"IPv6-only adapter first",
       {{2, up}, {3, up}},
       {Addr(3, "192.168.1.20"), Addr(2, "2001:db8::5")},
       {L"v6 2001:db8::5", L"v4 192.168.1.20"}},
      {"links in index order",
       {{5, up}, {4, up}},
       {Addr(5, "10.0.0.5"), Addr(4, "10.0.0.4")},
       {L"v4 10.0.0.4", L"v4 10.0.0.5"}},
      {"not preferred addresses",
       {{2, up}},
       {Addr(2, "10.0.0.1", IFA_F_DEPRECATED), Addr(2, "10.0.0.2", IFA_F_TENTATIVE),
        Addr(2, "10.0.0.3", IFA_F_DADFAILED), Addr(2, "10.0.0.4", IFA_F_SECONDARY)},
       {L"v4 10.0.0.4"}},
      {"several addresses keep their order",
       {{2, up}},
       {Addr(2, "10.0.0.9"), Addr(2, "10.0.0.1")},
       {L"v4 10.0.0.9", L"v4 10.0.0.1"}},
      {"down or not running links",
       {{2, IFF_UP}, {3, IFF_RUNNING}, {4, up}},
       {Addr(2, "10.0.0.2"), Addr(3, "10.0.0.3"), Addr(4, "10.0.0.4")},
       {L"v4 10.0.0.4"}},
      {"address of an unknown link", {{2, up}}, {Addr(7, "10.0.0.7")}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Texts(BuildAddressList(c.links, c.addresses)), c.expected) << c.name;
}

TEST(BuildAddressListTest, IPv4EntriesCarryTheirMask) {
  NetlinkAddress address = Addr(2, "10.1.2.3");
  address.prefix_length = 20;
  const LocalAddressList list = BuildAddressList({{2, IFF_UP | IFF_RUNNING}}, {address});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].subnet_mask, L"255.255.240.0");
}

Datagram ReadSeed(const std::string& name) {
  std::ifstream file(std::string(DUVO_SOURCE_DIR) + "/fuzz/seeds/" + name, std::ios::binary);
  return Datagram(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Real replies captured in a namespace with a veth pair (the peer, made
// first, holds the LAN address; the other end a deprecated IPv4 and an IPv6
// address) and a second pair that is down.
TEST(NetlinkReplyTest, CapturedRepliesGiveTheLanAddress) {
  NetlinkDump links;
  for (const char* name : {"links-0.bin", "links-1.bin", "links-2.bin"}) {
    const Datagram datagram = ReadSeed(name);
    ASSERT_FALSE(datagram.empty()) << name;
    ParseNetlinkDatagram(datagram.data(), datagram.size(), 1, &links);
  }
  NetlinkDump addresses;
  for (const char* name : {"addresses-0.bin", "addresses-1.bin"}) {
    const Datagram datagram = ReadSeed(name);
    ParseNetlinkDatagram(datagram.data(), datagram.size(), 2, &addresses);
  }
  ASSERT_TRUE(links.done && addresses.done);
  EXPECT_EQ(links.links.size(), 5u);
  EXPECT_EQ(Texts(BuildAddressList(links.links, addresses.addresses)),
            (std::vector<std::wstring>{L"v4 192.168.7.20", L"v6 2001:db8::2"}));
}

}  // namespace
}  // namespace duvo
