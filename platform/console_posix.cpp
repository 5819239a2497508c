#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/text.h"
#include "platform/write_all_posix.h"

namespace duvo {
namespace {

// A closed descriptor is filled with /dev/null opened the wrong way round, so
// that using it still fails (EBADF) as a closed one would.
void OccupyIfClosed(int fd, int wrong_way) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  const int opened = open("/dev/null", wrong_way);
  if (opened >= 0 && opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
}

// Windows attribute bits are blue, green, red; ANSI colours count red, green,
// blue. Light grey is the terminal's own default, so the shell keeps its look.
std::string SgrSequence(TextAttribute attribute) {
  const int bits = static_cast<int>(attribute);
  if (attribute == TextAttribute::kLightGrey) return "\x1b[0m";
  const int colour = ((bits & 4) ? 1 : 0) | ((bits & 2) ? 2 : 0) | ((bits & 1) ? 4 : 0);
  const int base = (bits & 8) ? 90 : 30;
  return "\x1b[" + std::to_string(base + colour) + "m";
}

}  // namespace

void PrepareStandardHandles() {
  OccupyIfClosed(STDIN_FILENO, O_WRONLY);
  OccupyIfClosed(STDOUT_FILENO, O_RDONLY);
  OccupyIfClosed(STDERR_FILENO, O_RDONLY);
  // A reader that went away must show up as a failed write, not end the
  // process silently.
  signal(SIGPIPE, SIG_IGN);
}

void SetOutputAttribute(TextAttribute attribute) {
  if (!isatty(STDOUT_FILENO)) return;
  WriteAll(STDOUT_FILENO, SgrSequence(attribute));
}

void WriteOutputLine(const std::wstring& text) {
  if (const int error = WriteAll(STDOUT_FILENO, ToUtf8(text) + "\n"))
    throw SystemFailure(L"ConsoleError", L"write(standard output)", error);
}

void ReadAndDiscardInputLine() {
  // A fixed buffer: a line of any length passes through without growing us.
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemFailure(L"ConsoleError", L"read(standard input)", errno);
    }
    for (ssize_t i = 0; i < n; ++i)
      if (buffer[i] == '\n') return;
  }
}

void WriteErrorOutputLine(const std::wstring& text) noexcept {
  try {
    WriteAll(STDERR_FILENO, ToUtf8(text) + "\n");
  } catch (...) {
    // Out of memory while converting: there is nothing left to tell anyone.
  }
}

}  // namespace duvo
