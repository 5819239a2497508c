#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"

namespace duvo {
namespace {

// Everything the child needs, prepared before fork so that the child only
// makes system calls.
struct ChildPlan {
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
// signal (the launcher ignores SIGPIPE and SIGCHLD), nothing blocked, and no
// descriptor of ours beyond the standard three. A hidden program gets a
// session of its own and no console to show anything on.
[[noreturn]] void RunChild(ChildPlan& plan, char* const* argv) {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    signal(signal_number, SIG_DFL);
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

// Nobody waits for the programs we start: let the kernel reap them, so no
// zombie lingers while the launcher waits for Enter.
void ReapChildrenAutomatically() {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGCHLD, &action, nullptr);
}

}  // namespace

void StartProcess(const ProcessStart& request) {
  if (request.operation != L"open" || request.file.empty()) return;
  ChildPlan plan;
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

  ReapChildrenAutomatically();
  if (fork() == 0) RunChild(plan, argv.data());
}

}  // namespace duvo
