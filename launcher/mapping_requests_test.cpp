#include "launcher/mapping_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/fake_platform.h"
#include "platform/failure.h"

namespace duvo {
namespace {

// A lookup that fails between the two requests reaches the caller as it
// was raised, and only the request made before it has gone out.
TEST(MappingRequestsTest, FailedLookupReachesTheCallerAfterTheFirstRequest) {
  FakePlatform platform;
  bool fail = false;
  MappingRequests requests(platform, [&] {
    if (fail) throw Failure(FailureKind::kSystem, L"GetAdaptersAddresses: no memory");
    return std::wstring(L"192.168.1.20");
  });
  requests.BuildMappingParameters(L"8501", Protocol::TCP);
  requests.StartMappingRequest();
  fail = true;
  try {
    requests.BuildMappingParameters(L"23513", Protocol::UDP);
    ADD_FAILURE() << "the failed lookup was not raised";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.type_name(), L"SystemError");
    EXPECT_EQ(failure.message(), L"GetAdaptersAddresses: no memory");
  }
  EXPECT_EQ(platform.events,
            std::vector<std::wstring>{L"start open|upnp.exe| -a 192.168.1.20 8501 8501 TCP||0"});
}

// The client runs hidden, from the current folder, with what was built last.
TEST(MappingRequestsTest, StartsTheClientHiddenWithTheBuiltParameters) {
  FakePlatform platform;
  MappingRequests requests(platform, [] { return std::wstring(L"10.0.0.7"); });
  requests.BuildMappingParameters(L"23513", Protocol::UDP);
  requests.StartMappingRequest();
  EXPECT_EQ(platform.events,
            std::vector<std::wstring>{L"start open|upnp.exe| -a 10.0.0.7 23513 23513 UDP||0"});
}

}  // namespace
}  // namespace duvo
