#include "netaddr/socket_stack.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "netaddr/get_ip.h"
#include "platform/failure.h"

namespace duvo {
namespace {

struct EnumeratorLog {
  int created = 0;
  int destroyed = 0;
};

class ListedAdapters : public AdapterEnumerator {
 public:
  ListedAdapters(LocalAddressList list, bool fails, EnumeratorLog* log)
      : list_(std::move(list)), fails_(fails), log_(log) {
    ++log_->created;
  }
  ~ListedAdapters() override { ++log_->destroyed; }
  LocalAddressList List() override {
    if (fails_)
      throw Failure(FailureKind::kSystem, L"GetAdaptersAddresses: The device is not ready.");
    return list_;
  }

 private:
  LocalAddressList list_;
  bool fails_;
  EnumeratorLog* log_;
};

class SocketStackTest : public ::testing::Test {
 protected:
  void List(LocalAddressList list, bool fails = false) {
    SocketStack::SetEnumeratorFactoryForTesting(
        [this, list, fails] { return std::make_unique<ListedAdapters>(list, fails, &log); });
  }
  ~SocketStackTest() override { SocketStack::SetEnumeratorFactoryForTesting(nullptr); }

  EnumeratorLog log;
};

const LocalAddressEntry kV6{IpVersion::kV6, L"fe80::1", L""};
const LocalAddressEntry kV4a{IpVersion::kV4, L"192.168.1.20", L"255.255.255.0"};
const LocalAddressEntry kV4b{IpVersion::kV4, L"10.8.0.2", L"255.255.255.0"};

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
    List(c.list);
    EXPECT_EQ(GetIP(), c.expected);
  }
}

TEST_F(SocketStackTest, EachLookupHasAStackOfItsOwnAndReleasesIt) {
  List({kV4a});
  GetIP();
  GetIP();
  EXPECT_EQ(log.created, 2);
  EXPECT_EQ(log.destroyed, 2);
  EXPECT_EQ(SocketStack::UsageCount(), 0);
}

TEST_F(SocketStackTest, FailedEnumerationPassesOnAndReleasesTheReference) {
  List({}, /*fails=*/true);
  try {
    GetIP();
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.type_name(), L"SystemError");
  }
  EXPECT_EQ(SocketStack::UsageCount(), 0);
  EXPECT_EQ(log.destroyed, log.created);
}

TEST_F(SocketStackTest, StackLivesWhileAnyReferenceIsHeld) {
  List({kV4a});
  SocketStack::IncUsage();
  EXPECT_EQ(GetIP(), L"192.168.1.20");
  EXPECT_EQ(log.created, 1);
  EXPECT_EQ(log.destroyed, 0);
  SocketStack::DecUsage();
  EXPECT_EQ(log.destroyed, 1);
}

TEST_F(SocketStackTest, FailedCreationHoldsNoReference) {
  SocketStack::SetEnumeratorFactoryForTesting([]() -> std::unique_ptr<AdapterEnumerator> {
    throw Failure(FailureKind::kSocketStack, L"x");
  });
  EXPECT_THROW(GetIP(), Failure);
  EXPECT_EQ(SocketStack::UsageCount(), 0);
}

}  // namespace
}  // namespace duvo
