#include "launcher/launch_sequence.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/fake_platform.h"
#include "platform/failure.h"

namespace duvo {
namespace {

const std::wstring kBanner = L"line DUVO (Duvolink) Auto Port Mapper v1.0 - Programmed by Quimber";
const std::wstring kReport = L"line Detected Network Adapter LAN IP Address for Port Forwarding: ";
const std::wstring kMissing =
    L" does not exist, please place all the files into your DUVO installation directory before "
    L"running the application!";

// Answers each lookup from a script; a lookup numbered failing_call throws.
struct ScriptedLookup {
  std::wstring address = L"192.168.1.20";
  int failing_call = -1;
  int calls = 0;

  AddressLookup Function() {
    return [this] {
      if (calls++ == failing_call)
        throw Failure(FailureKind::kSystem, L"netlink dump: Permission denied");
      return address;
    };
  }
};

class LaunchSequenceTest : public ::testing::Test {
 protected:
  LaunchSequenceTest() { platform.present_files = {L"duvo.exe", L"upnp.exe", L"miniupnpc.dll"}; }

  int Run() { return RunLauncher(platform, lookup.Function()); }

  FakePlatform platform;
  ScriptedLookup lookup;
};

TEST_F(LaunchSequenceTest, FullRunProducesTheTranscriptInOrder) {
  EXPECT_EQ(Run(), kExitCompleted);
  const std::vector<std::wstring> expected = {
      L"attribute 10",
      kBanner,
      L"line ",
      L"attribute 7",
      L"exists duvo.exe",
      L"exists upnp.exe",
      L"exists miniupnpc.dll",
      kReport + L"192.168.1.20",
      L"line ",
      L"line Now attempting to forward the ports \"TCP 8501\" and \"UDP 23513\".",
      L"start open|upnp.exe| -a 192.168.1.20 8501 8501 TCP||0",
      L"start open|upnp.exe| -a 192.168.1.20 23513 23513 UDP||0",
      L"line Completed UPnP attempt.",
      L"line ",
      L"line Now trying to start \"duvo.exe\", make sure the location of the files are in your "
      L"DUVO directory...",
      L"start open|duvo.exe|||5",
      L"line ",
      L"line Now you can try to host games on DUVO, and good luck!",
      L"line ",
      L"line Operations completed... Press the ENTER key to exit",
      L"read",
  };
  EXPECT_EQ(platform.events, expected);
  // One lookup for the report and a fresh one for each request.
  EXPECT_EQ(lookup.calls, 3);
}

TEST_F(LaunchSequenceTest, EachRequestUsesTheAddressOfItsOwnLookup) {
  std::vector<std::wstring> addresses = {L"10.0.0.1", L"10.0.0.2", L"10.0.0.3"};
  int call = 0;
  EXPECT_EQ(RunLauncher(platform, [&] { return addresses[call++]; }), kExitCompleted);
  EXPECT_EQ(platform.EventsStartingWith(L"start open|upnp.exe"),
            (std::vector<std::wstring>{L"start open|upnp.exe| -a 10.0.0.2 8501 8501 TCP||0",
                                       L"start open|upnp.exe| -a 10.0.0.3 23513 23513 UDP||0"}));
  EXPECT_EQ(platform.EventsStartingWith(kReport),
            (std::vector<std::wstring>{kReport + L"10.0.0.1"}));
}

TEST_F(LaunchSequenceTest, EmptyAddressStillStartsBothRequests) {
  lookup.address = L"";
  EXPECT_EQ(Run(), kExitCompleted);
  EXPECT_EQ(platform.EventsStartingWith(kReport), (std::vector<std::wstring>{kReport}));
  EXPECT_EQ(platform.EventsStartingWith(L"start "),
            (std::vector<std::wstring>{L"start open|upnp.exe| -a  8501 8501 TCP||0",
                                       L"start open|upnp.exe| -a  23513 23513 UDP||0",
                                       L"start open|duvo.exe|||5"}));
}

struct MissingFileCase {
  std::vector<std::wstring> present;
  std::wstring named;
  int tests_made;
};

TEST_F(LaunchSequenceTest, FirstMissingFileIsNamedAndEndsTheRun) {
  const MissingFileCase cases[] = {
      {{}, L"duvo.exe", 1},
      {{L"upnp.exe", L"miniupnpc.dll"}, L"duvo.exe", 1},
      {{L"duvo.exe", L"miniupnpc.dll"}, L"upnp.exe", 2},
      {{L"duvo.exe", L"upnp.exe"}, L"miniupnpc.dll", 3},
  };
  for (const MissingFileCase& c : cases) {
    FakePlatform fake;
    fake.present_files = {c.present.begin(), c.present.end()};
    ScriptedLookup unused;
    EXPECT_EQ(RunLauncher(fake, unused.Function()), kExitStopped);
    EXPECT_EQ(fake.EventsStartingWith(L"exists ").size(), static_cast<std::size_t>(c.tests_made));
    EXPECT_EQ(fake.EventsStartingWith(L"message "),
              (std::vector<std::wstring>{L"message " + c.named + kMissing}));
    EXPECT_EQ(fake.EventsStartingWith(L"line "), (std::vector<std::wstring>{kBanner, L"line "}));
    EXPECT_TRUE(fake.EventsStartingWith(L"start ").empty());
    EXPECT_TRUE(fake.EventsStartingWith(L"read").empty());
    EXPECT_EQ(fake.events.back(), L"message " + c.named + kMissing);
    EXPECT_EQ(unused.calls, 0);
  }
}

// A lookup that fails ends the run with one failure line: what was started
// before it stays started, nothing after it happens.
TEST_F(LaunchSequenceTest, FailedLookupEndsTheRunAtThatStep) {
  const struct {
    int failing_call;
    std::size_t upnp_starts;
    std::size_t lines_before_failure;
  } cases[] = {{0, 0, 2}, {1, 0, 4}, {2, 1, 5}};
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.present_files = platform.present_files;
    ScriptedLookup failing;
    failing.failing_call = c.failing_call;
    EXPECT_EQ(RunLauncher(fake, failing.Function()), kExitStopped);
    const auto lines = fake.EventsStartingWith(L"line ");
    ASSERT_EQ(lines.size(), c.lines_before_failure + 1) << "failing call " << c.failing_call;
    EXPECT_EQ(lines.back(), L"line SystemError: netlink dump: Permission denied");
    EXPECT_EQ(fake.EventsStartingWith(L"start open|upnp.exe").size(), c.upnp_starts);
    EXPECT_TRUE(fake.EventsStartingWith(L"start open|duvo.exe").empty());
    EXPECT_TRUE(fake.EventsStartingWith(L"read").empty());
    EXPECT_EQ(fake.events.back(), lines.back());
  }
}

// A write that fails once is reported on the next line; nothing after it runs.
TEST_F(LaunchSequenceTest, FailedWriteIsReportedAndEndsTheRun) {
  ASSERT_EQ(Run(), kExitCompleted);
  const int writes_in_a_full_run = static_cast<int>(platform.EventsStartingWith(L"line ").size());
  ASSERT_GT(writes_in_a_full_run, 0);
  for (int failing = 0; failing < writes_in_a_full_run; ++failing) {
    FakePlatform fake;
    fake.present_files = platform.present_files;
    fake.first_failing_write = failing;
    fake.later_writes_succeed = true;
    ScriptedLookup lookup_ok;
    EXPECT_EQ(RunLauncher(fake, lookup_ok.Function()), kExitStopped);
    const auto lines = fake.EventsStartingWith(L"line ");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(failing) + 1);
    EXPECT_EQ(fake.events.back(),
              L"line ConsoleError: write(standard output): No space left on device");
    EXPECT_TRUE(fake.EventsStartingWith(L"read").empty());
    EXPECT_TRUE(fake.EventsStartingWith(L"error ").empty());
  }
}

// A failure whose line cannot be written either goes to standard error,
// with the write's own failure when the failure was another.
TEST_F(LaunchSequenceTest, FailureThatCannotBeWrittenGoesToStandardError) {
  const struct {
    int first_failing_write;
    int failing_lookup;
    std::vector<std::wstring> tail;  // the last events of the run
  } cases[] = {
      {0,
       -1,
       {L"attribute 10", L"error ConsoleError: write(standard output): No space left on device"}},
      {2,
       0,
       {L"error SystemError: netlink dump: Permission denied (not shown on standard output: "
        L"write(standard output): No space left on device)"}},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.present_files = platform.present_files;
    fake.first_failing_write = c.first_failing_write;
    ScriptedLookup scripted;
    scripted.failing_call = c.failing_lookup;
    EXPECT_EQ(RunLauncher(fake, scripted.Function()), kExitStopped);
    ASSERT_GE(fake.events.size(), c.tail.size());
    EXPECT_EQ(
        std::vector<std::wstring>(fake.events.end() - static_cast<std::ptrdiff_t>(c.tail.size()),
                                  fake.events.end()),
        c.tail);
    EXPECT_EQ(fake.EventsStartingWith(L"error ").size(), 1u);
  }
}

TEST_F(LaunchSequenceTest, FailedReadIsReported) {
  platform.read_fails = true;
  EXPECT_EQ(Run(), kExitStopped);
  EXPECT_EQ(platform.events.back(),
            L"line ConsoleError: read(standard input): Bad file descriptor");
  EXPECT_EQ(platform.EventsStartingWith(L"start ").size(), 3u);
}

// Memory running out, or any exception that is not a Failure, ends the run
// with one line on standard error and exit 1, never with an abort.
TEST_F(LaunchSequenceTest, OtherExceptionsEndTheRunWithOneErrorLine) {
  const struct {
    std::function<void()> raise;
    std::wstring line;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, L"error OutOfMemory: not enough memory to go on"},
      {[] { throw std::runtime_error("x"); }, L"error InternalError: an unexpected C++ exception"},
      {[] { throw 42; }, L"error InternalError: an unexpected C++ exception"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.present_files = platform.present_files;
    EXPECT_EQ(RunLauncher(fake,
                          [&]() -> std::wstring {
                            c.raise();
                            return L"";
                          }),
              kExitStopped);
    EXPECT_EQ(fake.EventsStartingWith(L"error "), std::vector<std::wstring>{c.line});
    EXPECT_EQ(fake.events.back(), c.line);
  }
}

}  // namespace
}  // namespace duvo
