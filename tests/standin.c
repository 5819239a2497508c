/* Stands in for duvo.exe and upnp.exe: records how it was started as one
 * JSON line appended to standin.jsonl in its working directory (or to
 * $STANDIN_LOG), then sleeps $STANDIN_SLEEP seconds. It never touches its
 * standard streams, so it can't disturb what the launcher is doing. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void put_string(FILE* out, const char* text) {
  fputc('"', out);
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
    if (*p == '"' || *p == '\\')
      fprintf(out, "\\%c", *p);
    else if (*p < 0x20)
      fprintf(out, "\\u%04x", *p);
    else
      fputc(*p, out);
  }
  fputc('"', out);
}

static void put_fd_target(FILE* out, int fd) {
  char path[64], target[PATH_MAX] = "closed";
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(path, target, sizeof target - 1);
  if (n >= 0) target[n] = '\0';
  put_string(out, target);
}

/* The ignored and the blocked signals as /proc/self/status shows them
 * (SigIgn, SigBlk: bit n-1 for signal n), asked of the system signal by
 * signal, so that they are right without /proc too. */
static void put_signal_masks(FILE* out) {
  unsigned long long ignored = 0, blocked = 0;
  sigset_t mask;
  sigprocmask(SIG_BLOCK, NULL, &mask);
  for (int number = 1; number <= 64; ++number) {
    struct sigaction action;
    if (sigaction(number, NULL, &action) == 0 && action.sa_handler == SIG_IGN)
      ignored |= 1ULL << (number - 1);
    if (sigismember(&mask, number) == 1) blocked |= 1ULL << (number - 1);
  }
  fprintf(out, "\"%016llx\", \"sig_blocked\": \"%016llx\"", ignored, blocked);
}

int main(int argc, char** argv) {
  /* List descriptors before opening anything of our own. Probed one by one
   * rather than read from /proc, so that the list is right without /proc and
   * above a lowered soft limit too. */
  int extra[64], extras = 0;
  for (int fd = 3; fd < 4096 && extras < 64; ++fd)
    if (fcntl(fd, F_GETFD) != -1) extra[extras++] = fd;

  char* buffer = NULL;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  char cwd[PATH_MAX] = "";
  if (!getcwd(cwd, sizeof cwd)) strcpy(cwd, "?");
  fputs("{\"argv\": [", out);
  for (int i = 0; i < argc; ++i) {
    if (i) fputs(", ", out);
    put_string(out, argv[i]);
  }
  fputs("], \"cwd\": ", out);
  put_string(out, cwd);
  /* Which file was started, whatever name it was started by. */
  char exe[PATH_MAX] = "?";
  const ssize_t exe_length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (exe_length > 0) exe[exe_length] = '\0';
  fputs(", \"exe\": ", out);
  put_string(out, exe);
  fputs(", \"stdin\": ", out);
  put_fd_target(out, 0);
  fputs(", \"stdout\": ", out);
  put_fd_target(out, 1);
  fputs(", \"stderr\": ", out);
  put_fd_target(out, 2);
  fputs(", \"extra_fds\": [", out);
  for (int i = 0; i < extras; ++i) fprintf(out, "%s%d", i ? ", " : "", extra[i]);
  fprintf(out, "], \"pid\": %d, \"sid\": %d, \"ppid\": %d, \"sig_ignored\": ", (int)getpid(),
          (int)getsid(0), (int)getppid());
  put_signal_masks(out);
  fputs("}\n", out);
  fclose(out);

  const char* log = getenv("STANDIN_LOG");
  int fd =
      open(log && *log ? log : "standin.jsonl", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    /* One write, so that concurrent stand-ins never interleave their lines. */
    if (write(fd, buffer, size) != (ssize_t)size) return 2;
    close(fd);
  }
  free(buffer);
  const char* pause = getenv("STANDIN_SLEEP");
  if (pause) sleep((unsigned)atoi(pause));
  return 0;
}
