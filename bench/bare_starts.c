/* What a run costs at the least: the launcher's lines written, two hidden
 * runs of ./upnp.exe and one of ./duvo.exe started and not waited for, and
 * one line of input read; nothing else. Whole runs of the launcher are
 * measured against it. */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

static const char kLines[] =
    "DUVO (Duvolink) Auto Port Mapper v1.0 - Programmed by Quimber\n\n"
    "Detected Network Adapter LAN IP Address for Port Forwarding: 192.168.1.20\n\n"
    "Now attempting to forward the ports \"TCP 8501\" and \"UDP 23513\".\n"
    "Completed UPnP attempt.\n\n"
    "Now trying to start \"duvo.exe\", make sure the location of the files are in your DUVO "
    "directory...\n\n"
    "Now you can try to host games on DUVO, and good luck!\n\n"
    "Operations completed... Press the ENTER key to exit\n";

int main(void) {
  signal(SIGCHLD, SIG_IGN);
  char* tcp[] = {"./upnp.exe", "-a", "192.168.1.20", "8501", "8501", "TCP", 0};
  char* udp[] = {"./upnp.exe", "-a", "192.168.1.20", "23513", "23513", "UDP", 0};
  char* client[] = {"./duvo.exe", 0};
  posix_spawn_file_actions_t hidden;
  posix_spawn_file_actions_init(&hidden);
  posix_spawn_file_actions_addopen(&hidden, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&hidden, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&hidden, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (write(1, kLines, sizeof kLines - 1) < 0) return 1;
  posix_spawn(&pid, tcp[0], &hidden, 0, tcp, environ);
  posix_spawn(&pid, udp[0], &hidden, 0, udp, environ);
  posix_spawn(&pid, client[0], 0, 0, client, environ);
  char c;
  while (read(0, &c, 1) == 1 && c != '\n') {
  }
  return 0;
}
