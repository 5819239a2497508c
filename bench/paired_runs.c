/* Times two programs run after run, alternating, and prints the median of
 * the per-pair ratios (first / second) with the medians of each. Drift on a
 * shared machine hits both halves of a pair alike, so the ratio holds where
 * whole-suite averages wander.
 *   paired_runs PAIRS FIRST SECOND
 * Each run gets /dev/null as standard input and output, in the current
 * folder. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double run_once(const char* program, posix_spawn_file_actions_t* streams) {
  struct timespec start, end;
  char* argv[] = {(char*)program, 0};
  pid_t pid;
  int status;
  clock_gettime(CLOCK_MONOTONIC, &start);
  if (posix_spawn(&pid, program, streams, 0, argv, environ) != 0) exit(2);
  waitpid(pid, &status, 0);
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s did not end with 0\n", program);
    exit(2);
  }
  return (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* values, int count) {
  qsort(values, (size_t)count, sizeof *values, by_value);
  return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: paired_runs PAIRS FIRST SECOND\n");
    return 2;
  }
  const int pairs = atoi(argv[1]);
  posix_spawn_file_actions_t streams;
  posix_spawn_file_actions_init(&streams);
  posix_spawn_file_actions_addopen(&streams, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&streams, 1, "/dev/null", O_WRONLY, 0);
  double* first = malloc(sizeof(double) * (size_t)pairs);
  double* second = malloc(sizeof(double) * (size_t)pairs);
  double* ratio = malloc(sizeof(double) * (size_t)pairs);
  for (int i = 0; i < 20; ++i) run_once(argv[2], &streams), run_once(argv[3], &streams);  // warm-up
  for (int i = 0; i < pairs; ++i) {
    /* Which goes first alternates too, so neither always follows the other. */
    if (i % 2) {
      second[i] = run_once(argv[3], &streams);
      first[i] = run_once(argv[2], &streams);
    } else {
      first[i] = run_once(argv[2], &streams);
      second[i] = run_once(argv[3], &streams);
    }
    ratio[i] = first[i] / second[i];
  }
  const double r = median(ratio, pairs);
  printf("%.3f ms | %.3f ms | %.3f\n", median(first, pairs) * 1000, median(second, pairs) * 1000,
         r);
  return 0;
}
