#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/file_exists.h"

namespace duvo {
namespace {

// Runs each test inside a fresh directory, since names are looked up in the
// current directory only.
class FileExistsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/duvo-file-exists-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    old_ = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(chdir(folder_.c_str()), 0);
  }
  void TearDown() override {
    fchdir(old_);
    close(old_);
    system(("rm -rf '" + folder_ + "'").c_str());
  }
  static void Touch(const char* name) { close(open(name, O_CREAT | O_WRONLY, 0644)); }

  std::string folder_;
  int old_ = -1;
};

TEST_F(FileExistsTest, KindsOfNames) {
  Touch("duvo.exe");
  mkdir("upnp.exe", 0755);
  symlink("duvo.exe", "good-link");
  symlink("nowhere", "dangling-link");
  symlink("upnp.exe", "directory-link");
  mkfifo("pipe", 0644);
  mkdir("sub", 0755);
  Touch("sub/duvo.exe");
  EXPECT_TRUE(FileExists(L"duvo.exe"));
  EXPECT_FALSE(FileExists(L"upnp.exe"));
  EXPECT_TRUE(FileExists(L"good-link"));
  EXPECT_FALSE(FileExists(L"dangling-link"));
  EXPECT_FALSE(FileExists(L"directory-link"));
  EXPECT_FALSE(FileExists(L"pipe"));
  EXPECT_FALSE(FileExists(L"miniupnpc.dll"));
  EXPECT_FALSE(FileExists(L"DUVO.EXE"));
  EXPECT_FALSE(FileExists(std::wstring(5000, L'x')));
  EXPECT_FALSE(FileExists(L""));
  // A name with a directory part is not looked up.
  EXPECT_FALSE(FileExists(L"sub/duvo.exe"));
}

// Only regular files count, and the test opens nothing else: opening a FIFO
// would release a writer that waits on it, and a device may act on an open.
TEST_F(FileExistsTest, OnlyRegularFilesCountAndNothingElseIsOpened) {
  mkfifo("fifo", 0644);
  symlink("fifo", "fifo-link");
  symlink("/dev/null", "device-link");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, "socket");
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  symlink("socket", "socket-link");
  std::atomic<bool> writer_released{false};
  std::thread writer([&] {
    const int fd = open("fifo", O_WRONLY);  // blocks until someone opens for reading
    writer_released = true;
    if (fd >= 0) close(fd);
  });
  for (const wchar_t* name : {L"fifo", L"fifo-link", L"device-link", L"socket", L"socket-link"})
    EXPECT_FALSE(FileExists(name)) << name;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(writer_released);
  close(open("fifo", O_RDONLY));  // lets the writer go
  writer.join();
  close(listener);
}

// Runs check as an unprivileged user (nobody) when the test runs as root,
// who may read any file; true when check held.
bool HoldsForAnUnprivilegedUser(const std::string& folder, bool (*check)()) {
  if (geteuid() != 0) return check();
  chmod(folder.c_str(), 0755);
  const pid_t child = fork();
  if (child == 0) {
    const bool dropped = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
    _exit(dropped && geteuid() == 65534 && check() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST_F(FileExistsTest, LinkToAnUnreadableFileIsMissing) {
  Touch("secret");
  chmod("secret", 0);
  symlink("secret", "secret-link");
  EXPECT_TRUE(HoldsForAnUnprivilegedUser(
      folder_, [] { return !FileExists(L"secret-link") && FileExists(L"secret"); }));
}

}  // namespace
}  // namespace duvo
