#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/stream_posix.h"
#include "platform/text.h"
#include "platform/unique_fd_posix.h"
#include "platform/windows_arguments_posix.h"

namespace duvo {
namespace {

// Everything the child needs, prepared before the child exists, so that the
// child only makes system calls.
struct ChildPlan {
  const std::vector<int>* signals_to_reset = nullptr;
  std::string path;
  std::vector<std::string> arguments;
  std::string directory;
  // For a hidden program: the null device, opened before the child exists.
  int null_fd = -1;
};

// Closes every descriptor from first on. Without close_range (an old
// kernel, or a sandbox that refuses it) the process's own list of open
// descriptors is read with getdents64 calls and a buffer on the stack,
// which is all a vforked child may do; lowering the soft limit does not
// hide a descriptor from that list. Without /proc either, every number up
// to the hard limit is closed.
void CloseDescriptorsFrom(int first) {
  if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(struct dirent64) char buffer[4096];
    for (;;) {
      const ssize_t n = getdents64(dir, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        int fd = 0;
        const char* digit = entry->d_name;
        for (; *digit >= '0' && *digit <= '9'; ++digit) fd = fd * 10 + (*digit - '0');
        if (*digit == '\0' && digit != entry->d_name && fd >= first && fd != dir) close(fd);
      }
    }
    close(dir);
    return;
  }
  struct rlimit limit;
  long last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY
                  ? static_cast<long>(limit.rlim_max)
                  : 1L << 20;  // the kernel's own ceiling (fs.nr_open)
  for (long fd = first; fd < last; ++fd) close(static_cast<int>(fd));
}

// The child starts as if from a fresh shell: default handling for every
// signal (exec would pass on the launcher's ignored SIGPIPE and SIGCHLD),
// nothing blocked, and no descriptor of ours beyond the standard three. A
// hidden program gets a session of its own and no console to show anything
// on.
[[noreturn]] void RunChild(const ChildPlan& plan, char* const* argv) {
  for (const int signal_number : *plan.signals_to_reset) signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (plan.null_fd >= 0) {
    // In the launcher's session it could still reach the player's terminal.
    if (setsid() < 0) _exit(127);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
      if (dup2(plan.null_fd, fd) < 0) _exit(127);
  }
  CloseDescriptorsFrom(3);
  if (!plan.directory.empty() && chdir(plan.directory.c_str()) != 0) _exit(127);
  execv(plan.path.c_str(), argv);
  _exit(127);
}

// The signals that are ignored or handled, as the kernel lists them in
// /proc/self/status (SigIgn and SigCgt, bit n-1 for signal n): one read
// instead of a sigaction call for each of the 64 signals, which costs more
// than the rest of a start on machines where system calls are dear. False
// when the list cannot be read.
bool ReadNotDefaultSignals(std::uint64_t* mask) {
  std::string text;
  if (ReadWholeFile("/proc/self/status", &text) != 0) return false;
  int found = 0;
  *mask = 0;
  for (const char* field : {"\nSigIgn:", "\nSigCgt:"}) {
    const char* at = std::strstr(text.c_str(), field);
    if (at == nullptr) continue;
    *mask |= std::strtoull(at + std::strlen(field), nullptr, 16);
    ++found;
  }
  return found == 2;
}

// Nobody waits for the programs we start: the kernel reaps them, so no
// zombie lingers while the launcher waits for Enter. Returns the signals
// that are not at their default from then on (ignored, or handled), which a
// child sets back before it unblocks signals.
std::vector<int> PrepareForStarts() {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGCHLD, &action, nullptr);
  std::vector<int> not_default;
  std::uint64_t mask = 0;
  if (ReadNotDefaultSignals(&mask)) {
    for (int signal_number = 1; signal_number <= 64 && signal_number < NSIG; ++signal_number)
      if (mask & (std::uint64_t{1} << (signal_number - 1))) not_default.push_back(signal_number);
    return not_default;
  }
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction current;
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_DFL)
      not_default.push_back(signal_number);
  }
  return not_default;
}

}  // namespace

void StartProcess(const ProcessStart& request) {
  if (request.operation != L"open" || request.file.empty()) return;
  static const std::vector<int> signals_to_reset = PrepareForStarts();
  ChildPlan plan;
  plan.signals_to_reset = &signals_to_reset;
  // Only the file in the start directory is ever run: no PATH search.
  plan.path = request.file.find(L'/') == std::wstring::npos ? "./" + ToUtf8(request.file)
                                                            : ToUtf8(request.file);
  plan.arguments.push_back(plan.path);
  for (const std::wstring& argument : SplitWindowsParameters(request.parameters))
    plan.arguments.push_back(ToUtf8(argument));
  plan.directory = ToUtf8(request.directory);
  // A hidden program that cannot be given the null device is not started:
  // it must never share the launcher's console.
  UniqueFd null_device;
  if (request.show == ShowCommand::kHide) {
    null_device.reset(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_device.valid()) return;
    plan.null_fd = null_device.get();
  }
  std::vector<char*> argv;
  for (std::string& argument : plan.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // vfork shares our memory with the child until it execs, so no page tables
  // are copied for a program we start and forget. No handler of ours may run
  // in the child meanwhile: all signals are blocked, and the child unblocks
  // them only after setting every disposition back to default.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  if (vfork() == 0) RunChild(plan, argv.data());
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace duvo
