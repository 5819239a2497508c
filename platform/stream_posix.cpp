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
// of the wait; SIGINT, SIGTERM, SIGHUP and SIGQUIT, after which the signal
// does what it would have done) and before the launcher stops (SIGTSTP,
// SIGTTIN, SIGTTOU), so that no shell inherits it. A terminal that drops
// CR (IGNCR) is left as it is.
class CarriageReturnEndsLine {
 public:
  explicit CarriageReturnEndsLine(int fd) {
    fd_ = fd;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      InstallHandler(kSignals[i].number, kSignals[i].handler, &previous_[i]);
      sigaddset(&handled_, kSignals[i].number);
    }
    DecideAgain();
  }
  ~CarriageReturnEndsLine() {
    BlockHandled blocked;
    Restore();
    for (std::size_t i = 0; i < kSignals.size(); ++i)
      if (previous_[i].sa_handler != SIG_IGN) sigaction(kSignals[i].number, &previous_[i], nullptr);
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

  // A signal that the caller ignores stays ignored. SIGTTOU is held off in
  // every handler: a change of the terminal must not stop us before it is
  // done.
  static void InstallHandler(int number, void (*handler)(int), struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGTTOU);
    if (sigaction(number, nullptr, previous) == 0 && previous->sa_handler != SIG_IGN)
      sigaction(number, &action, nullptr);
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

  static void Restore() {
    struct termios modes;
    if (!set_ || !InForeground() || tcgetattr(fd_, &modes) != 0) return;
    set_ = false;
    if (modes.c_cc[slot_] != '\r') return;
    modes.c_cc[slot_] = _POSIX_VDISABLE;
    if (iexten_set_) modes.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
    iexten_set_ = false;
    tcsetattr(fd_, TCSANOW, &modes);
  }

  // The signal is blocked while this runs, and is delivered again with its
  // default action once it returns.
  static void RestoreAndResignal(int number) {
    Restore();
    signal(number, SIG_DFL);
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

  struct Handled {
    int number;
    void (*handler)(int);
  };
  static constexpr std::array<Handled, 8> kSignals = {{{SIGINT, RestoreAndResignal},
                                                       {SIGTERM, RestoreAndResignal},
                                                       {SIGHUP, RestoreAndResignal},
                                                       {SIGQUIT, RestoreAndResignal},
                                                       {SIGTSTP, RestoreAndStop},
                                                       {SIGTTIN, RestoreAndStop},
                                                       {SIGTTOU, RestoreAndStop},
                                                       {SIGCONT, DecideOnContinuing}}};

  // One terminal wait at a time: the launcher has one thread. What this
  // launcher set, and where: written by the handlers too.
  static inline int fd_ = -1;
  static inline std::size_t slot_ = VEOL;
  static inline volatile sig_atomic_t set_ = false;
  static inline volatile sig_atomic_t iexten_set_ = false;
  static inline sigset_t handled_{};
  std::array<struct sigaction, kSignals.size()> previous_{};
};

// How often a wait on a terminal wakes to decide again whether CR needs to
// end a line: soon enough that Enter works a moment after a mode change,
// rare enough to cost nothing measurable.
constexpr int kDecideAgainMs = 250;

// The wait for a terminal's line, deciding again at each wake-up; returns
// what WaitFor returns.
int WaitForTerminal(int fd, CarriageReturnEndsLine* enter_ends_line, Readiness* readiness) {
  for (;;) {
    if (const int error = WaitFor(fd, POLLIN, readiness, kDecideAgainMs)) return error;
    if (*readiness != Readiness::kTimedOut) return 0;
    enter_ends_line->DecideAgain();
  }
}

// The line reader; enter_ends_line is set for a terminal, which ends a
// line at a CR too and is waited on, not read blocking, so that the wait
// can decide again while no key is pressed.
int ReadAndDiscardLineOf(int fd, CarriageReturnEndsLine* enter_ends_line) {
  const bool terminal = enter_ends_line != nullptr;
  // A fixed buffer: a line of any length passes through without growing us.
  char buffer[4096];
  for (;;) {
    if (terminal) {
      Readiness readiness;
      if (const int error = WaitForTerminal(fd, enter_ends_line, &readiness)) return error;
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
  return ReadAndDiscardLineOf(fd, &enter_ends_line);
}

}  // namespace duvo
