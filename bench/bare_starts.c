/* What starting the launcher's three programs costs at the least: two hidden
 * runs of ./upnp.exe and one of ./duvo.exe, not waited for, as the launcher
 * does, and nothing else. Whole runs of the launcher are measured against it. */
#include <signal.h>
#include <spawn.h>

extern char** environ;

int main(void) {
  signal(SIGCHLD, SIG_IGN);
  char* tcp[] = {"./upnp.exe", "-a", "192.168.1.20", "8501", "8501", "TCP", 0};
  char* udp[] = {"./upnp.exe", "-a", "192.168.1.20", "23513", "23513", "UDP", 0};
  char* client[] = {"./duvo.exe", 0};
  pid_t pid;
  posix_spawn(&pid, tcp[0], 0, 0, tcp, environ);
  posix_spawn(&pid, udp[0], 0, 0, udp, environ);
  posix_spawn(&pid, client[0], 0, 0, client, environ);
  return 0;
}
