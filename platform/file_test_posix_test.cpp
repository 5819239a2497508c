#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file_test.h"

namespace duvo {
namespace {

// Runs each test inside a fresh directory, since names are looked up in the
// current directory only.
class FileTestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/duvo-file-test-XXXXXX";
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

TEST_F(FileTestTest, KindsOfNames) {
  Touch("duvo.exe");
  mkdir("upnp.exe", 0755);
  symlink("duvo.exe", "good-link");
  symlink("nowhere", "dangling-link");
  symlink("upnp.exe", "directory-link");
  mkfifo("pipe", 0644);
  EXPECT_TRUE(FileExists(L"duvo.exe"));
  EXPECT_FALSE(FileExists(L"upnp.exe"));
  EXPECT_TRUE(FileExists(L"good-link"));
  EXPECT_FALSE(FileExists(L"dangling-link"));
  EXPECT_FALSE(FileExists(L"directory-link"));
  EXPECT_TRUE(FileExists(L"pipe"));
  EXPECT_FALSE(FileExists(L"miniupnpc.dll"));
  EXPECT_FALSE(FileExists(L"DUVO.EXE"));
  EXPECT_FALSE(FileExists(std::wstring(5000, L'x')));
  EXPECT_FALSE(FileExists(L""));
}

TEST_F(FileTestTest, NamesWithADirectoryPartAreNotLookedUp) {
  mkdir("sub", 0755);
  Touch("sub/duvo.exe");
  EXPECT_FALSE(FileExists(L"sub/duvo.exe"));
}

}  // namespace
}  // namespace duvo
