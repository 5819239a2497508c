#include "platform/text.h"

#include <gtest/gtest.h>

namespace duvo {
namespace {

TEST(TextTest, RoundTripsAcrossAllEncodingLengths) {
  const std::wstring text = L"a\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(ToUtf8(text), "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
}

TEST(TextTest, MalformedUtf8BecomesReplacementCharacters) {
  const struct {
    std::string bytes;
    std::wstring expected;
  } cases[] = {
      {"\xff", L"\ufffd"},
      {"a\xc3", L"a\ufffd"},          // truncated sequence
      {"\xc0\xaf", L"\ufffd\ufffd"},  // overlong slash
      {"\xed\xa0\x80", L"\ufffd"},    // encoded surrogate
      {"\xe4\xb8"
       "x",
       L"\ufffdx"},  // trail byte missing
  };
  for (const auto& c : cases) EXPECT_EQ(FromUtf8(c.bytes), c.expected) << c.bytes;
}

}  // namespace
}  // namespace duvo
