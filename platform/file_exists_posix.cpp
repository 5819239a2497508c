#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/failure.h"
#include "platform/file_exists.h"
#include "platform/stream_posix.h"
#include "platform/text.h"
#include "platform/unique_fd_posix.h"

namespace duvo {
namespace {

bool IsAbsence(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

// An answer about the process, not the file: too many descriptors open, no
// memory. Saying "missing" would be false, so the run ends with a failure.
void FailOnShortage(const char* call, const std::string& name) {
  if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) {
    const int error = errno;
    throw SystemFailure(FailureKind::kSystem, FromUtf8(std::string(call) + "(" + name + ")"),
                        error);
  }
}

// Whether another process holds a lease on the file (dev, ino), as
// /proc/locks lists them. Opening the file to find out would start breaking
// that lease, even with O_NONBLOCK.
bool HeldUnderLease(const struct stat& file) {
  std::string text;
  if (ReadWholeFile("/proc/locks", &text) != 0) return false;
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, " %02x:%02x:%llu ", major(file.st_dev), minor(file.st_dev),
                static_cast<unsigned long long>(file.st_ino));
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(" LEASE ") != std::string::npos && line.find(wanted) != std::string::npos)
      return true;
    start = end + 1;
  }
  return false;
}

// A link counts when its target is a regular file that opens for reading.
// The target is first taken as a path handle, which opens nothing: opening
// a FIFO would release a writer blocked on it, and opening a device can do
// anything. Only a regular file is then reopened, through that very handle,
// so that the name cannot be swapped for something else in between.
// A target in use by another process (held under a lease) counts too.
bool LinkTargetOpensForReading(const std::string& name) {
  const UniqueFd path(open(name.c_str(), O_PATH | O_CLOEXEC));
  if (!path.valid()) FailOnShortage("open", name);
  struct stat target;
  if (!path.valid() || fstat(path.get(), &target) != 0 || !S_ISREG(target.st_mode)) return false;
  if (HeldUnderLease(target)) return true;
  const std::string reopen = "/proc/self/fd/" + std::to_string(path.get());
  UniqueFd file(open(reopen.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // Without /proc, the name is opened as a regular file may be.
  if (!file.valid() && errno == ENOENT)
    file.reset(open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) {
    // A lease taken since the look at /proc/locks.
    if (errno == EWOULDBLOCK) return true;
    FailOnShortage("open", name);
  }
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
  if (!dir) FailOnShortage("opendir", ".");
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
  if (lstat(name.c_str(), &info) != 0) {
    FailOnShortage("lstat", name);
    return !IsAbsence(errno) && ListingShowsFile(name);
  }
  if (S_ISLNK(info.st_mode)) return LinkTargetOpensForReading(name);
  return S_ISREG(info.st_mode);
}

}  // namespace duvo
