#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file_exists.h"
#include "platform/text.h"
#include "platform/unique_fd_posix.h"

namespace duvo {
namespace {

bool IsAbsence(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

// A link counts when its target is a regular file that opens for reading.
// The target is first taken as a path handle, which opens nothing: opening
// a FIFO would release a writer blocked on it, and opening a device can do
// anything. Only a regular file is then reopened, through that very handle,
// so that the name cannot be swapped for something else in between.
bool LinkTargetOpensForReading(const std::string& name) {
  const UniqueFd path(open(name.c_str(), O_PATH | O_CLOEXEC));
  struct stat target;
  if (!path.valid() || fstat(path.get(), &target) != 0 || !S_ISREG(target.st_mode)) return false;
  const std::string reopen = "/proc/self/fd/" + std::to_string(path.get());
  UniqueFd file(open(reopen.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // Without /proc, the name is opened as a regular file may be.
  if (!file.valid() && errno == ENOENT)
    file.reset(open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat opened;
  return file.valid() && fstat(file.get(), &opened) == 0 && opened.st_dev == target.st_dev &&
         opened.st_ino == target.st_ino;
}

// The last word when the name itself cannot be examined: the directory's own
// listing, opened through the process's view of its working directory so that
// a directory we may read but not search still answers.
bool ListingShowsFile(const std::string& name) {
  UniqueDir dir(opendir("/proc/self/cwd"));
  if (!dir) dir.reset(opendir("."));
  if (!dir) return false;
  while (const dirent* entry = readdir(dir.get())) {
    // Only a regular file counts; a file system that cannot tell the kind
    // gets the benefit of the doubt.
    if (name == entry->d_name) return entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN;
  }
  return false;
}

}  // namespace

bool FileExists(const std::wstring& wide_name) {
  const std::string name = ToUtf8(wide_name);
  if (name.empty() || name.find('/') != std::string::npos) return false;
  struct stat info;
  if (lstat(name.c_str(), &info) != 0) return !IsAbsence(errno) && ListingShowsFile(name);
  if (S_ISLNK(info.st_mode)) return LinkTargetOpensForReading(name);
  return S_ISREG(info.st_mode);
}

}  // namespace duvo
