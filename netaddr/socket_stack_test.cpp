#include "netaddr/socket_stack.h"

#include <gtest/gtest.h>

#include <utility>

#include "netaddr/get_ip.h"
#include "platform/failure.h"

namespace duvo {
namespace {

class SocketStackTest : public ::testing::Test {
 protected:
  ~SocketStackTest() override { SocketStack::SetAdapterListingForTesting(nullptr); }
};

const LocalAddressEntry kV6{IpVersion::kV6, L"fe80::1", L""};
const LocalAddressEntry kV4a{IpVersion::kV4, L"192.168.1.20", L"255.255.255.0"};
const LocalAddressEntry kV4b{IpVersion::kV4, L"10.8.0.2", L"255.255.255.0"};

void ListAdapters(LocalAddressList list) {
  SocketStack::SetAdapterListingForTesting([list] { return list; });
}

TEST_F(SocketStackTest, LocalAddressIsTheFirstIPv4Entry) {
  const struct {
    LocalAddressList list;
    std::wstring expected;
  } cases[] = {
      {{}, L""},
      {{kV6}, L""},
      {{kV6, kV4a, kV4b}, L"192.168.1.20"},
      {{kV4b, kV6, kV4a}, L"10.8.0.2"},
  };
  for (const auto& c : cases) {
    ListAdapters(c.list);
    EXPECT_EQ(GetIP(), c.expected);
  }
}

// A listing whose copies fail: the stack that copies it cannot be made, as
// when memory runs out while making it. Setting it only moves it.
struct UncopyableListing {
  UncopyableListing() = default;
  UncopyableListing(UncopyableListing&&) = default;
  UncopyableListing(const UncopyableListing&) {
    throw Failure(FailureKind::kSocketStack, L"no room for the stack");
  }
  LocalAddressList operator()() const { return {kV4a}; }
};

TEST_F(SocketStackTest, NoReferenceIsLeftByALookup) {
  const struct {
    const char* name;
    AdapterListing (*listing)();
    const wchar_t* failure;  // the type of what the lookup throws, or nullptr
  } cases[] = {
      {"listing ok", [] { return AdapterListing([] { return LocalAddressList{kV4a}; }); }, nullptr},
      {"listing throws",
       [] {
         return AdapterListing([]() -> LocalAddressList {
           throw Failure(FailureKind::kSystem, L"GetAdaptersAddresses: The device is not ready.");
         });
       },
       L"SystemError"},
      {"creation throws", [] { return AdapterListing(UncopyableListing()); }, L"SocketStackError"},
  };
  for (const auto& c : cases) {
    SocketStack::SetAdapterListingForTesting(c.listing());
    try {
      GetIP();
      EXPECT_EQ(c.failure, nullptr) << c.name;
    } catch (const Failure& failure) {
      ASSERT_NE(c.failure, nullptr) << c.name;
      EXPECT_EQ(failure.type_name(), c.failure) << c.name;
    }
    EXPECT_EQ(SocketStack::UsageCount(), 0) << c.name;
  }
}

TEST_F(SocketStackTest, StackLivesWhileAnyReferenceIsHeld) {
  ListAdapters({kV4a});
  SocketStack::IncUsage();
  SocketStack* const held = &SocketStack::Current();
  EXPECT_EQ(GetIP(), L"192.168.1.20");
  EXPECT_EQ(&SocketStack::Current(), held);
  EXPECT_EQ(SocketStack::UsageCount(), 1);
  SocketStack::DecUsage();
  EXPECT_EQ(SocketStack::UsageCount(), 0);
}

}  // namespace
}  // namespace duvo
