/* Preloaded into the launcher to make memory run out on purpose. Counts the
 * process's heap allocations from 0 and fails number $FAIL_ALLOC_AT, and
 * with FAIL_ALLOC_MODE=from, every one after it too. Without FAIL_ALLOC_AT
 * it fails nothing and, at exit, writes how many allocations it saw to
 * $FAIL_ALLOC_COUNT. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

static long seen;
static int configured;
static long target = -1;
static int fail_from;
static char count_path[4096];

/* Read once, at the first allocation (which may come before any
 * constructor); getenv itself allocates nothing. */
static void configure(void) {
  if (configured) return;
  configured = 1;
  const char* at = getenv("FAIL_ALLOC_AT");
  if (at && *at) target = atol(at);
  const char* mode = getenv("FAIL_ALLOC_MODE");
  fail_from = mode && strcmp(mode, "from") == 0;
  const char* path = getenv("FAIL_ALLOC_COUNT");
  if (path) strncpy(count_path, path, sizeof count_path - 1);
}

/* The programs that the launcher starts inherit the preload but not the
 * failures. */
__attribute__((constructor)) static void forget_settings(void) {
  configure();
  unsetenv("FAIL_ALLOC_AT");
  unsetenv("FAIL_ALLOC_MODE");
  unsetenv("FAIL_ALLOC_COUNT");
}

static int should_fail(void) {
  configure();
  long number = seen++;
  if (target >= 0 && (number == target || (fail_from && number > target))) {
    errno = ENOMEM;
    return 1;
  }
  return 0;
}

void* malloc(size_t size) { return should_fail() ? NULL : __libc_malloc(size); }
void* calloc(size_t n, size_t size) { return should_fail() ? NULL : __libc_calloc(n, size); }
void* realloc(void* p, size_t size) { return should_fail() ? NULL : __libc_realloc(p, size); }
void* memalign(size_t alignment, size_t size) {
  return should_fail() ? NULL : __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  if (should_fail()) return ENOMEM;
  *out = __libc_memalign(alignment, size);
  return *out ? 0 : ENOMEM;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

__attribute__((destructor)) static void report(void) {
  if (!count_path[0]) return;
  char text[32];
  int length = snprintf(text, sizeof text, "%ld\n", seen);
  int fd = open(count_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    // Nothing to do about a short write: the test then finds no count.
    ssize_t written = write(fd, text, (size_t)length);
    (void)written;
    close(fd);
  }
}
