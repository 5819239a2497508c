#include "platform/app_title.h"

#include <gtest/gtest.h>

namespace duvo {
namespace {

TEST(ApplicationTitleTest, IsTheNameBeforeItsFirstDotWithTheRestLowered) {
  EXPECT_EQ(ApplicationTitle(L"/opt/duvo/duvo-portmapper"), L"duvo-portmapper");
  EXPECT_EQ(ApplicationTitle(L"C:\\Games\\DUVO\\DUVO.PortMapper.exe"), L"Duvo");
  EXPECT_EQ(ApplicationTitle(L"PortMapper.exe"), L"Portmapper");
  EXPECT_EQ(ApplicationTitle(L""), L"");
}

}  // namespace
}  // namespace duvo
