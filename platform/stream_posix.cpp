#include "platform/stream_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <string>

#include "platform/unique_fd_posix.h"

namespace duvo {
namespace {

enum class Readiness { kReady, kHungUp, kTimedOut };

// Waits until the descriptor is ready for events, or hung up, or the
// timeout (poll's milliseconds; -1: none) is over. Returns 0, or the errno
// of the wait.
int WaitFor(int fd, short events, Readiness* readiness, int timeout = -1) {
  struct pollfd entry = {fd, events, 0};
  for (;;) {
    const int n = poll(&entry, 1, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) {
      *readiness = Readiness::kTimedOut;
      return 0;
    }
    if (entry.revents & POLLNVAL) return EBADF;
    // A terminal that hung up reports POLLIN as well, for ever: the hang-up
    // is told by POLLHUP or POLLERR alone, whatever else is set.
    *readiness = (entry.revents & (POLLHUP | POLLERR)) ? Readiness::kHungUp : Readiness::kReady;
    return 0;
  }
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool IsTerminal(int fd) {
  struct termios modes;
  return tcgetattr(fd, &modes) == 0;
}

// A non-canonical terminal with no minimum answers a read with nothing
// while no key has been pressed. Asked at each empty read, not once: the
// game client shares the terminal and may change its mode meanwhile.
bool EmptyReadMeansNotYet(int fd) {
  struct termios modes;
  return tcgetattr(fd, &modes) == 0 && (modes.c_lflag & ICANON) == 0 && modes.c_cc[VMIN] == 0;
}

// A blocked read on a terminal that hung up answers EIO before it answers
// 0, in every mode. The player closed the window: that is the end of input,
// not a failure. (EIO without a hang-up, a read from an orphaned
// background group, stays a failure.)
bool HungUp(int fd) {
  Readiness readiness;
  return WaitFor(fd, POLLIN, &readiness, 0) == 0 && readiness == Readiness::kHungUp;
}

// A terminal in canonical mode that does not map CR to NL gives Enter as a
// CR that ends no line: only Ctrl-J would. While the launcher waits, CR is
// made an extra line end, in VEOL, or in VEOL2 where the user's own VEOL is
// set (with IEXTEN, without which Linux ignores VEOL2). The need is decided
// again whenever the terminal's mode can have changed: at every wake-up of
// the wait and on SIGCONT, since the game client, a shell or a second
// launcher shares the terminal and may change it at any time. Only what
// this launcher set is ever taken back, and only while it still holds what
// was set: whatever else others change meanwhile (the game client turning
// echo off) stays. Nothing is touched while another job holds the
// terminal. It is put back on every way out that can be caught (the end
// of the wait; every signal that would end the process, after which the
// signal does what it would have done), even when another job holds the
// terminal by then, and before the launcher stops (SIGTSTP, SIGTTIN,
// SIGTTOU), so that no shell inherits it. A terminal that drops
// CR (IGNCR) is left as it is.
class CarriageReturnEndsLine {
 public:
  explicit CarriageReturnEndsLine(int fd) {
    fd_ = fd;
    sigemptyset(&handled_);
    for (int number = 1; number < NSIG; ++number) {
      if (HandlerFor(number) == nullptr) continue;
      sigaddset(&handled_, number);
    }
    for (int number = 1; number < NSIG; ++number)
      if (sigismember(&handled_, number) == 1) InstallHandler(number);
    DecideAgain();
  }
  ~CarriageReturnEndsLine() {
    BlockHandled blocked;
    Restore();
    for (std::size_t number = 1; number < NSIG; ++number)
      if (installed_[number]) sigaction(static_cast<int>(number), &previous_[number], nullptr);
    installed_ = {};
    fd_ = -1;
  }
  CarriageReturnEndsLine(const CarriageReturnEndsLine&) = delete;
  CarriageReturnEndsLine& operator=(const CarriageReturnEndsLine&) = delete;

  // From the wait's loop: the handlers, which decide too, are held off.
  void DecideAgain() {
    BlockHandled blocked;
    Decide();
  }

 private:
  class BlockHandled {
   public:
    BlockHandled() { sigprocmask(SIG_BLOCK, &handled_, &before_); }
    ~BlockHandled() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    BlockHandled(const BlockHandled&) = delete;
    BlockHandled& operator=(const BlockHandled&) = delete;

   private:
    sigset_t before_;
  };

  // Canonical input that neither maps nor drops CR: Enter ends no line.
  static bool NeedsExtraLineEnd(const struct termios& modes) {
    return (modes.c_lflag & ICANON) != 0 && (modes.c_iflag & (ICRNL | IGNCR)) == 0;
  }

  // A terminal that another job holds is not ours to change.
  static bool InForeground() { return fd_ >= 0 && tcgetpgrp(fd_) == getpgrp(); }

  // A signal that the caller ignores stays ignored. Every handled signal
  // is held off in every handler (SIGTTOU among them: a change of the
  // terminal must not stop us before it is done), so that no handler runs
  // inside another.
  static void InstallHandler(int number) {
    struct sigaction action {};
    action.sa_handler = HandlerFor(number);
    action.sa_mask = handled_;
    struct sigaction* previous = &previous_[static_cast<std::size_t>(number)];
    if (sigaction(number, nullptr, previous) == 0 && previous->sa_handler != SIG_IGN &&
        sigaction(number, &action, nullptr) == 0)
      installed_[static_cast<std::size_t>(number)] = true;
  }

  // Decide, Set and Restore use only async-signal-safe calls: the handlers
  // call them too.
  static void Decide() {
    struct termios modes;
    if (!InForeground() || tcgetattr(fd_, &modes) != 0) return;
    // Someone took our CR away (a second launcher ending, a shell writing
    // its own settings back): it is no longer ours to put back.
    if (set_ && modes.c_cc[slot_] != '\r') set_ = iexten_set_ = false;
    if (set_ && !NeedsExtraLineEnd(modes)) {
      Restore();
    } else if (set_ && slot_ == VEOL2 && (modes.c_lflag & IEXTEN) == 0) {
      modes.c_lflag |= IEXTEN;
      if (tcsetattr(fd_, TCSANOW, &modes) == 0) iexten_set_ = true;
    } else if (!set_ && NeedsExtraLineEnd(modes)) {
      Set(modes);
    }
  }

  // Where CR already ends a line (another launcher's, the user's own) there
  // is nothing to set.
  static void Set(struct termios modes) {
    if (modes.c_cc[VEOL] == '\r' || modes.c_cc[VEOL2] == '\r') return;
    if (modes.c_cc[VEOL] == _POSIX_VDISABLE)
      slot_ = VEOL;
    else if (modes.c_cc[VEOL2] == _POSIX_VDISABLE)
      slot_ = VEOL2;
    else
      return;
    modes.c_cc[slot_] = '\r';
    const bool iexten = slot_ == VEOL2 && (modes.c_lflag & IEXTEN) == 0;
    if (iexten) modes.c_lflag |= IEXTEN;
    if (tcsetattr(fd_, TCSANOW, &modes) != 0) return;
    set_ = true;
    iexten_set_ = iexten;
  }

  // Also from the background: what this launcher set, and still holds, is
  // taken back however it ends, after a job of its session took the
  // terminal too. SIGTTOU is held off, so the change is not refused.
  static void Restore() {
    struct termios modes;
    if (!set_ || fd_ < 0 || tcgetattr(fd_, &modes) != 0) return;
    set_ = false;
    if (modes.c_cc[slot_] != '\r') return;
    modes.c_cc[slot_] = _POSIX_VDISABLE;
    if (iexten_set_) modes.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
    iexten_set_ = false;
    tcsetattr(fd_, TCSANOW, &modes);
  }

  // The signal is blocked while this runs, and is delivered again once it
  // returns, to what handled it before: its default action, or a
  // sanitizer's handler.
  static void RestoreAndResignal(int number) {
    Restore();
    sigaction(number, &previous_[static_cast<std::size_t>(number)], nullptr);
    raise(number);
  }

  // Stops as the signal would have, with the terminal put back first; on
  // continuing, the handler is ours again and the need is decided again.
  static void RestoreAndStop(int number) {
    const int saved_errno = errno;
    Restore();
    struct sigaction ours;
    sigaction(number, nullptr, &ours);
    signal(number, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, number);
    raise(number);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);  // stops here
    sigprocmask(SIG_BLOCK, &just_this, nullptr);
    sigaction(number, &ours, nullptr);
    // A group that no shell controls (orphaned) is not stopped: the signal
    // is dropped, and no SIGCONT comes to decide again.
    Decide();
    errno = saved_errno;
  }

  static void DecideOnContinuing(int) {
    const int saved_errno = errno;
    Decide();
    errno = saved_errno;
  }

  // What a signal does here: every one whose default action ends the
  // process, and that can be caught, puts the terminal back first; the
  // stop signals do before stopping, SIGCONT decides again. The C
  // library's own real-time signals (below SIGRTMIN) are left to it.
  static void (*HandlerFor(int number))(int) {
    switch (number) {
      case SIGKILL:
      case SIGSTOP:
      case SIGCHLD:
      case SIGURG:
      case SIGWINCH:
        return nullptr;
      case SIGTSTP:
      case SIGTTIN:
      case SIGTTOU:
        return RestoreAndStop;
      case SIGCONT:
        return DecideOnContinuing;
      default:
        return number < SIGRTMIN && number >= 32 ? nullptr : RestoreAndResignal;
    }
  }

  // One terminal wait at a time: the launcher has one thread. What this
  // launcher set, and where: written by the handlers too.
  static inline int fd_ = -1;
  static inline std::size_t slot_ = VEOL;
  static inline volatile sig_atomic_t set_ = false;
  static inline volatile sig_atomic_t iexten_set_ = false;
  static inline sigset_t handled_{};
  static inline std::array<struct sigaction, NSIG> previous_{};
  static inline std::array<bool, NSIG> installed_{};
};

// How often a wait on a terminal wakes to decide again whether CR needs to
// end a line: soon enough that Enter works a moment after a mode change,
// rare enough to cost nothing measurable.
constexpr int kDecideAgainMs = 250;

// The terminal opened anew for reading, non-blocking, as a description of
// the launcher's own; invalid where it cannot be (no name for it, no
// permission). Reading through it, the wait never sits in a read where it
// cannot decide again: another reader of the terminal (the game client, a
// second launcher) may take the line that poll announced, and a
// non-canonical terminal with a minimum of two or more announces nothing
// for one Enter. O_NONBLOCK on standard input itself would reach those
// other readers, who share its description.
UniqueFd OwnReadingEnd(int fd) {
  char name[256];
  if (ttyname_r(fd, name, sizeof name) != 0) return UniqueFd();
  UniqueFd own(open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat given, opened;
  // The name must still be this very terminal.
  if (!own.valid() || fstat(fd, &given) != 0 || fstat(own.get(), &opened) != 0 ||
      !S_ISCHR(opened.st_mode) || opened.st_rdev != given.st_rdev)
    return UniqueFd();
  return own;
}

// Whether another job of our session holds the terminal: a read would
// then stop us (SIGTTIN) for no key at all.
bool AnotherJobHolds(int fd) {
  const pid_t holder = tcgetpgrp(fd);
  return holder >= 0 && holder != getpgrp();
}

// The wait for a terminal's line, deciding again at each wake-up. With a
// non-blocking description it returns at each wake-up, to try a read,
// unless another job holds the terminal; with the shared one, only once
// poll announces input. Returns what WaitFor returns.
int WaitForTerminal(int fd, bool nonblocking, CarriageReturnEndsLine* enter_ends_line) {
  for (;;) {
    Readiness readiness;
    if (const int error = WaitFor(fd, POLLIN, &readiness, kDecideAgainMs)) return error;
    if (readiness != Readiness::kTimedOut) return 0;
    enter_ends_line->DecideAgain();
    if (nonblocking && !AnotherJobHolds(fd)) return 0;
  }
}

// The line reader; enter_ends_line is set for a terminal, which ends a
// line at a CR too and is waited on, so that the wait can decide again
// while no key is pressed. nonblocking: fd is the terminal's own
// non-blocking description, read at every wake-up.
int ReadAndDiscardLineOf(int fd, CarriageReturnEndsLine* enter_ends_line,
                         bool nonblocking = false) {
  const bool terminal = enter_ends_line != nullptr;
  // A fixed buffer: a line of any length passes through without growing us.
  char buffer[4096];
  for (;;) {
    if (terminal) {
      if (const int error = WaitForTerminal(fd, nonblocking, enter_ends_line)) return error;
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && terminal && errno == EIO && HungUp(fd)) return 0;
    if (n < 0 && !WouldBlock(errno)) return errno;
    if (n == 0 && terminal && EmptyReadMeansNotYet(fd)) {
      // Nothing yet, unless the terminal hung up: the next wait is for a key.
      if (HungUp(fd)) return 0;
      continue;
    }
    if (n < 0) {
      // Not ready (non-blocking input): a terminal is waited for above.
      Readiness readiness;
      if (terminal) continue;
      if (const int error = WaitFor(fd, POLLIN, &readiness)) return error;
      continue;
    }
    if (n == 0) return 0;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n' || (terminal && buffer[i] == '\r')) {
        // Give back what was read past the line; only seekable input can.
        if (i + 1 < n) lseek(fd, static_cast<off_t>(i + 1 - n), SEEK_CUR);
        return 0;
      }
    }
  }
}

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
  if (!IsTerminal(fd)) return ReadAndDiscardLineOf(fd, nullptr);
  CarriageReturnEndsLine enter_ends_line(fd);
  const UniqueFd own = OwnReadingEnd(fd);
  if (own.valid()) return ReadAndDiscardLineOf(own.get(), &enter_ends_line, true);
  return ReadAndDiscardLineOf(fd, &enter_ends_line);
}

}  // namespace duvo
