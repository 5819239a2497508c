#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/stream_posix.h"
#include "platform/text.h"
#include "platform/unique_fd_posix.h"

namespace duvo {
namespace {

// A closed descriptor is filled with /dev/null opened the wrong way round, so
// that using it still fails (EBADF) as a closed one would.
void OccupyIfClosed(int fd, int wrong_way) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  UniqueFd opened(open("/dev/null", wrong_way));
  // The lowest free number is this one, unless another was closed too.
  if (opened.get() == fd)
    opened.release();
  else if (opened.valid())
    dup2(opened.get(), fd);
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

void WriteAsciiErrorLine(std::wstring_view text) noexcept {
  WriteAsciiLine(text, "\n", [](const char* data, std::size_t size) {
    WriteAll(STDERR_FILENO, {data, size});
  });
}

[[noreturn]] void EndWithFatalLine() noexcept {
  WriteAsciiErrorLine(kFatalErrorLine);
  _exit(1);
}

}  // namespace

void InstallFatalErrorHandler() { std::set_terminate(EndWithFatalLine); }

void PrepareStandardHandles() {
  OccupyIfClosed(STDIN_FILENO, O_WRONLY);
  OccupyIfClosed(STDOUT_FILENO, O_RDONLY);
  OccupyIfClosed(STDERR_FILENO, O_RDONLY);
  // A reader that went away, or a file-size limit reached, must show up as
  // a failed write, not end the process silently.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void SetOutputAttribute(TextAttribute attribute) {
  if (!isatty(STDOUT_FILENO)) return;
  WriteAll(STDOUT_FILENO, SgrSequence(attribute));
}

void WriteOutputLine(const std::wstring& text) {
  if (const int error = WriteAll(STDOUT_FILENO, ToUtf8(PrintableText(text)) + "\n"))
    throw SystemFailure(FailureKind::kConsole, L"write(standard output)", error);
}

void ReadAndDiscardInputLine() {
  if (const int error = ReadAndDiscardLine(STDIN_FILENO))
    throw SystemFailure(FailureKind::kConsole, L"read(standard input)", error);
}

void WriteErrorOutputLine(std::wstring_view text) noexcept {
  try {
    WriteAll(STDERR_FILENO, ToUtf8(PrintableText(text)) + "\n");
  } catch (const std::bad_alloc&) {
    WriteAsciiErrorLine(text);
  }
}

}  // namespace duvo
