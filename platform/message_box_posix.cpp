#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/app_title.h"
#include "platform/message_box.h"
#include "platform/stream_posix.h"
#include "platform/terminal_box_posix.h"
#include "platform/text.h"
#include "platform/unique_fd_posix.h"

namespace duvo {
namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

// Whether path names the file the process runs: the kernel marks the link
// of a file removed while it runs with " (deleted)", which a file may also
// carry in its name.
bool IsOwnExecutable(const std::string& path) {
  struct stat running, named;
  return stat("/proc/self/exe", &running) == 0 && stat(path.c_str(), &named) == 0 &&
         running.st_dev == named.st_dev && running.st_ino == named.st_ino;
}

// The full path of the running executable; without /proc, the name it was
// started by (its argv[0], which the C library keeps).
std::wstring OwnExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer)
    return FromUtf8(program_invocation_name ? program_invocation_name : "");
  std::string path(buffer, static_cast<std::size_t>(n));
  if (path.size() > kDeletedMark.size() &&
      path.compare(path.size() - kDeletedMark.size(), kDeletedMark.size(), kDeletedMark) == 0 &&
      !IsOwnExecutable(path))
    path.resize(path.size() - kDeletedMark.size());
  return FromUtf8(path);
}

}  // namespace

std::wstring MessageBoxTitle() { return ApplicationTitle(OwnExecutablePath()); }

// The box is drawn on the controlling terminal, so standard output keeps
// only the launcher's transcript; without one nobody could dismiss it. The
// title comes from the executable's name, which anyone can choose: it is
// drawn with its control characters replaced.
bool ShowMessageBox(const std::wstring& title, const std::wstring& text) {
  const UniqueFd tty(open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!tty.valid()) return false;
  // Drawn to fit a terminal narrower than the box.
  struct winsize size {};
  const std::size_t columns = ioctl(tty.get(), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  WriteAll(tty.get(), DrawTerminalBox(PrintableText(title), PrintableText(text), columns));
  // Enter closes the box; so does the end of input or a broken terminal,
  // since nobody could press it then.
  ReadAndDiscardLine(tty.get());
  return true;
}

}  // namespace duvo
