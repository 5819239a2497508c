#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows_arguments_posix.h"

namespace duvo {
namespace {

using Arguments = std::vector<std::wstring>;

TEST(SplitWindowsParametersTest, FollowsWindowsRules) {
  const struct {
    std::wstring text;
    Arguments expected;
  } cases[] = {
      {L" -a 192.168.1.20 8501 8501 TCP", {L"-a", L"192.168.1.20", L"8501", L"8501", L"TCP"}},
      {L" -a  8501 8501 TCP", {L"-a", L"8501", L"8501", L"TCP"}},
      {L"", {}},
      {L" \t ", {}},
      {L"\"a b\" c", {L"a b", L"c"}},
      {L"\"\"", {L""}},
      {L"a\\b", {L"a\\b"}},
      {L"a\\\\\"b c\"", {L"a\\b c"}},
      {L"a\\\"b", {L"a\"b"}},
      {L"\"a\"\"b\"", {L"a\"b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitWindowsParameters(c.text), c.expected);
}

}  // namespace
}  // namespace duvo
