#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "platform/app_title.h"
#include "platform/message_box.h"
#include "platform/stream_posix.h"
#include "platform/terminal_box_posix.h"
#include "platform/text.h"
#include "platform/unique_fd_posix.h"

namespace duvo {
namespace {

// The full path of the running executable; without /proc, the name it was
// started by (its argv[0], which the C library keeps), so that a title is
// never empty.
std::wstring OwnExecutablePath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path)
    return FromUtf8(program_invocation_name ? program_invocation_name : "");
  return FromUtf8(std::string(path, static_cast<std::size_t>(n)));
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
