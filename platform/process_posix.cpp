#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"

extern char** environ;

namespace duvo {
namespace {

// A spawn that owns its attribute and file-action objects, so that every way
// out of StartProcess releases them.
class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  posix_spawnattr_t* attributes() { return &attributes_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

// The child starts as if from a fresh shell: default signal handling (the
// launcher ignores SIGPIPE), nothing blocked, and no descriptor of ours
// beyond the standard three.
void ResetChildState(SpawnSettings* settings, bool own_session) {
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(settings->attributes(), &all);
  posix_spawnattr_setsigmask(settings->attributes(), &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (own_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(settings->attributes(), flags);
  posix_spawn_file_actions_addclosefrom_np(settings->actions(), 3);
}

// A hidden program has no console of ours to show anything on.
void DetachStandardStreams(SpawnSettings* settings) {
  posix_spawn_file_actions_addopen(settings->actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(settings->actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(settings->actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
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
  ReapChildrenAutomatically();
  // Only the file in the named directory is ever run: no PATH search.
  const std::string path = request.file.find(L'/') == std::wstring::npos
                               ? "./" + ToUtf8(request.file)
                               : ToUtf8(request.file);
  std::vector<std::string> arguments{path};
  for (const std::wstring& argument : SplitCommandLine(request.parameters))
    arguments.push_back(ToUtf8(argument));
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const bool hidden = request.show == ShowCommand::kHide;
  SpawnSettings settings;
  ResetChildState(&settings, hidden);
  if (hidden) DetachStandardStreams(&settings);
  if (!request.directory.empty())
    posix_spawn_file_actions_addchdir_np(settings.actions(), ToUtf8(request.directory).c_str());
  pid_t pid;
  posix_spawn(&pid, path.c_str(), settings.actions(), settings.attributes(), argv.data(), environ);
}

}  // namespace duvo
