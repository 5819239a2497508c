#include "platform/stream_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <string>

#include "platform/unique_fd_posix.h"

namespace duvo {
namespace {

enum class Readiness { kReady, kHungUp };

// Waits until the descriptor is ready for events, or hung up. Returns 0, or
// the errno of the wait.
int WaitFor(int fd, short events, Readiness* readiness) {
  struct pollfd entry = {fd, events, 0};
  for (;;) {
    const int n = poll(&entry, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (entry.revents & POLLNVAL) return EBADF;
    // A terminal that hung up reports POLLIN as well, for ever: the hang-up
    // is told by POLLHUP or POLLERR alone, whatever else is set.
    *readiness = (entry.revents & (POLLHUP | POLLERR)) ? Readiness::kHungUp : Readiness::kReady;
    return 0;
  }
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

struct InputKind {
  bool terminal = false;
  // A non-canonical terminal with no minimum answers a read with nothing
  // while no key has been pressed.
  bool empty_read_means_not_yet = false;
};

InputKind KindOf(int fd) {
  InputKind kind;
  struct termios modes;
  if (tcgetattr(fd, &modes) != 0) return kind;
  kind.terminal = true;
  kind.empty_read_means_not_yet = (modes.c_lflag & ICANON) == 0 && modes.c_cc[VMIN] == 0;
  return kind;
}

// A terminal in canonical mode that does not map CR to NL gives Enter as a
// CR that ends no line: only Ctrl-J would. For the length of the wait CR is
// made an extra line end (VEOL), and the terminal's own settings are put
// back on every way out that can be caught: the end of the wait, and
// SIGINT, SIGTERM and SIGHUP, after which the signal does what it would
// have done. A terminal that drops CR (IGNCR) is left as it is.
class CarriageReturnEndsLine {
 public:
  explicit CarriageReturnEndsLine(int fd) {
    struct termios modes {};
    if (tcgetattr(fd, &modes) != 0 || (modes.c_lflag & ICANON) == 0 ||
        (modes.c_iflag & (ICRNL | IGNCR)) != 0 || modes.c_cc[VEOL] == '\r')
      return;
    saved_fd_ = fd;
    saved_ = modes;
    for (std::size_t i = 0; i < kSignals.size(); ++i) InstallRestorer(kSignals[i], &previous_[i]);
    modes.c_cc[VEOL] = '\r';
    if (tcsetattr(fd, TCSANOW, &modes) != 0) Restore();
  }
  ~CarriageReturnEndsLine() { Restore(); }
  CarriageReturnEndsLine(const CarriageReturnEndsLine&) = delete;
  CarriageReturnEndsLine& operator=(const CarriageReturnEndsLine&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

  // A signal that the caller ignores stays ignored.
  static void InstallRestorer(int number, struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = RestoreAndResignal;
    sigemptyset(&action.sa_mask);
    if (sigaction(number, nullptr, previous) == 0 && previous->sa_handler != SIG_IGN)
      sigaction(number, &action, nullptr);
  }

  // Only async-signal-safe calls: the signal is blocked while this runs, and
  // is delivered again with its default action once it returns.
  static void RestoreAndResignal(int number) {
    if (saved_fd_ >= 0) tcsetattr(saved_fd_, TCSANOW, &saved_);
    signal(number, SIG_DFL);
    raise(number);
  }

  void Restore() {
    if (saved_fd_ < 0) return;
    tcsetattr(saved_fd_, TCSANOW, &saved_);
    saved_fd_ = -1;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
      if (previous_[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &previous_[i], nullptr);
  }

  // One terminal wait at a time: the launcher has one thread.
  static inline int saved_fd_ = -1;
  static inline struct termios saved_ {};
  std::array<struct sigaction, 3> previous_{};
};

}  // namespace

int WriteAll(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (!WouldBlock(errno)) return errno;
      // Not ready is not failed: a hang-up shows in the next write.
      Readiness readiness;
      if (const int error = WaitFor(fd, POLLOUT, &readiness)) return error;
      continue;
    }
    // A device that takes nothing would keep us here for ever.
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int ReadWholeFile(const char* path, std::string* text) {
  const UniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return errno;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(file.get(), chunk, sizeof chunk);
    if (n == 0) return 0;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    text->append(chunk, static_cast<std::size_t>(n));
  }
}

int ReadAndDiscardLine(int fd) {
  const InputKind kind = KindOf(fd);
  const CarriageReturnEndsLine enter_ends_line(fd);
  // A fixed buffer: a line of any length passes through without growing us.
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && !WouldBlock(errno)) return errno;
    if (n < 0 || (n == 0 && kind.empty_read_means_not_yet)) {
      Readiness readiness;
      if (const int error = WaitFor(fd, POLLIN, &readiness)) return error;
      // A terminal that hung up has nothing more to give.
      if (readiness == Readiness::kHungUp && n == 0) return 0;
      continue;
    }
    if (n == 0) return 0;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n' || (kind.terminal && buffer[i] == '\r')) {
        // Give back what was read past the line; only seekable input can.
        if (i + 1 < n) lseek(fd, static_cast<off_t>(i + 1 - n), SEEK_CUR);
        return 0;
      }
    }
  }
}

}  // namespace duvo
