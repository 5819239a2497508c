#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"

namespace duvo {
namespace {

// Everything the child needs, prepared before the child exists, so that the
// child only makes system calls.
struct ChildPlan {
  const std::vector<int>* signals_to_reset = nullptr;
  std::string path;
  std::vector<std::string> arguments;
  std::string directory;
  bool hidden = false;
};

void RedirectToDevNull(int fd, int flags) {
  const int null_fd = open("/dev/null", flags);
  if (null_fd >= 0 && null_fd != fd) {
    dup2(null_fd, fd);
    close(null_fd);
  }
}

void CloseDescriptorsFrom(int first) {
  if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  for (long fd = first, max = sysconf(_SC_OPEN_MAX); fd < max; ++fd) close(static_cast<int>(fd));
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
  if (plan.hidden) {
    setsid();
    RedirectToDevNull(STDIN_FILENO, O_RDONLY);
    RedirectToDevNull(STDOUT_FILENO, O_WRONLY);
    RedirectToDevNull(STDERR_FILENO, O_WRONLY);
  }
  CloseDescriptorsFrom(3);
  if (!plan.directory.empty() && chdir(plan.directory.c_str()) != 0) _exit(127);
  execv(plan.path.c_str(), argv);
  _exit(127);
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
  for (const std::wstring& argument : SplitCommandLine(request.parameters))
    plan.arguments.push_back(ToUtf8(argument));
  plan.directory = ToUtf8(request.directory);
  plan.hidden = request.show == ShowCommand::kHide;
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
