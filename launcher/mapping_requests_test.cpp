#include "launcher/mapping_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/fake_platform.h"
#include "platform/failure.h"

namespace duvo {
namespace {

TEST(MappingRequestsTest, FailedLookupKeepsThePreviousParameters) {
  FakePlatform platform;
  bool fail = false;
  MappingRequests requests(platform, [&] {
    if (fail) throw Failure(FailureKind::kSystem, L"lookup");
    return std::wstring(L"192.168.1.20");
  });
  requests.BuildMappingParameters(L"8501", Protocol::TCP);
  EXPECT_EQ(requests.parameters, L" -a 192.168.1.20 8501 8501 TCP");
  fail = true;
  EXPECT_THROW(requests.BuildMappingParameters(L"23513", Protocol::UDP), Failure);
  EXPECT_EQ(requests.parameters, L" -a 192.168.1.20 8501 8501 TCP");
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
