#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file_test.h"
#include "platform/text.h"

namespace duvo {
namespace {

bool IsAbsence(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

bool LinkTargetOpensForReading(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat target;
  const bool readable_file = fstat(fd, &target) == 0 && !S_ISDIR(target.st_mode);
  close(fd);
  return readable_file;
}

// The last word when the name itself cannot be examined: the directory's own
// listing, opened through the process's view of its working directory so that
// a directory we may read but not search still answers.
bool ListingShowsFile(const std::string& name) {
  DIR* dir = opendir("/proc/self/cwd");
  if (dir == nullptr) dir = opendir(".");
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    if (name == entry->d_name) {
      found = entry->d_type != DT_DIR;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

bool FileExists(const std::wstring& wide_name) {
  const std::string name = ToUtf8(wide_name);
  if (name.empty() || name.find('/') != std::string::npos) return false;
  struct stat info;
  if (lstat(name.c_str(), &info) != 0) return !IsAbsence(errno) && ListingShowsFile(name);
  if (S_ISDIR(info.st_mode)) return false;
  if (S_ISLNK(info.st_mode)) return LinkTargetOpensForReading(name);
  return true;
}

}  // namespace duvo
