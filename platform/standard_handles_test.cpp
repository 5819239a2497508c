#include "platform/standard_handles.h"

#include <gtest/gtest.h>

namespace duvo {
namespace {

constexpr HandleKind kNone = HandleKind::kUnusable;
constexpr HandleKind kUnseen = HandleKind::kUnseenConsole;
constexpr HandleKind kFile = HandleKind::kRedirected;

TEST(StandardHandlesTest, OwnConsoleOnlyWhereTheRunWouldBeUnseen) {
  const struct {
    const char* start;
    HandleKind kinds[3];  // input, output, error
    bool own_console;
    bool reopen[3];
    bool visible = false;  // started on a console that has a window
  } cases[] = {
      {"detached, no handles", {kNone, kNone, kNone}, true, {true, true, true}},
      {"CREATE_NO_WINDOW", {kUnseen, kUnseen, kUnseen}, true, {true, true, true}},
      {"CREATE_NO_WINDOW, handles invalid", {kNone, kNone, kNone}, true, {true, true, true}},
      {"transcript captured (.NET CreateNoWindow + RedirectStandardOutput)",
       {kNone, kFile, kNone},
       true,
       {true, false, true}},
      {"transcript captured, input on the unseen console",
       {kUnseen, kFile, kUnseen},
       true,
       {true, false, true}},
      {"input from a file, output unseen", {kFile, kUnseen, kFile}, true, {false, true, false}},
      {"input and output redirected, error unseen", {kFile, kFile, kUnseen}, false, {}},
      {"input and output redirected, no error handle", {kFile, kFile, kNone}, false, {}},
      {"all redirected", {kFile, kFile, kFile}, false, {}},
      // On a console with a window, shared: it stays, and what the caller
      // did not give is opened on it.
      {"from cmd", {kUnseen, kUnseen, kUnseen}, false, {}, true},
      {"from cmd, output to a file", {kUnseen, kFile, kUnseen}, false, {}, true},
      {"visible console, handles invalid", {kNone, kNone, kNone}, false, {true, true, true}, true},
      {"visible console, only the output captured",
       {kNone, kFile, kNone},
       false,
       {true, false, true},
       true},
      {"visible console, all redirected", {kFile, kFile, kFile}, false, {}, true},
  };
  for (const auto& c : cases) {
    const HandlePlan plan = PlanStandardHandles(c.kinds, c.visible);
    EXPECT_EQ(plan.own_console, c.own_console) << c.start;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(plan.reopen[i], c.reopen[i]) << c.start << " " << i;
  }
}

}  // namespace
}  // namespace duvo
