/* Runs a program in a more limited process than ours, as old kernels and
 * sandboxes make them:
 *   restricted_run [--hold-fd N] [--soft-nofile N] [--deny-close-range ERRNO]
 *                  [--deny-CALL ERRNO]... program [argument...]
 * --hold-fd leaves a descriptor open at number N (not close-on-exec),
 * --soft-nofile lowers the soft RLIMIT_NOFILE below it afterwards, and
 * --deny-CALL (close-range, setsid, faccessat2, socket, bind, listen) makes
 * that system call fail with ERRNO (ENOSYS, EPERM, EACCES): a seccomp
 * filter, inherited by everything the program starts, as kernels without
 * the call or sandboxes answer. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

static int deny_call(int number, int error) {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)number, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

/* The calls that --deny-CALL names, and the answers it may give. */
static int call_number(const char* name) {
  static const struct {
    const char* name;
    int number;
  } calls[] = {
      {"close-range", __NR_close_range}, {"setsid", __NR_setsid}, {"faccessat2", __NR_faccessat2},
      {"socket", __NR_socket},           {"bind", __NR_bind},     {"listen", __NR_listen}};
  for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i)
    if (strcmp(name, calls[i].name) == 0) return calls[i].number;
  return -1;
}

static int error_number(const char* name) {
  return strcmp(name, "ENOSYS") == 0   ? ENOSYS
         : strcmp(name, "EPERM") == 0  ? EPERM
         : strcmp(name, "EACCES") == 0 ? EACCES
                                       : 0;
}

int main(int argc, char** argv) {
  int i = 1;
  for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
    const char* value = argv[i + 1];
    if (strcmp(argv[i], "--hold-fd") == 0) {
      int fd = open("/dev/null", O_RDONLY);
      if (fd < 0 || dup2(fd, atoi(value)) < 0) return perror("hold-fd"), 126;
      close(fd);
    } else if (strcmp(argv[i], "--soft-nofile") == 0) {
      struct rlimit limit;
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = (rlim_t)atoll(value);
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return perror("soft-nofile"), 126;
    } else if (strncmp(argv[i], "--deny-", 7) == 0) {
      int number = call_number(argv[i] + 7), error = error_number(value);
      if (number < 0 || error == 0 || deny_call(number, error) != 0) return perror(argv[i]), 126;
    } else {
      fprintf(stderr, "restricted_run: unknown option %s\n", argv[i]);
      return 126;
    }
  }
  if (i >= argc) return fprintf(stderr, "restricted_run: no program\n"), 126;
  execv(argv[i], argv + i);
  perror(argv[i]);
  return 127;
}
