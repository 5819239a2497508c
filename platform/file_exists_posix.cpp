#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/failure.h"
#include "platform/file_exists.h"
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

// Whether the file that the path handle names may be read by us. Asked of
// the handle, never by opening the file: an open for reading starts
// breaking another process's lease on it (even with O_NONBLOCK), and
// /proc/locks, which would tell of leases, hides those held from another
// PID namespace and names the file by a device that differs from st_dev on
// btrfs and overlayfs.
bool MayRead(int path_handle, const std::string& name) {
  // faccessat2 (Linux 5.8) takes the handle itself. Only EACCES is its
  // answer; anything else says the call did not work: EINVAL or ENOSYS
  // from an older kernel, EPERM from a sandbox that refuses the call.
  if (faccessat(path_handle, "", R_OK, AT_EMPTY_PATH) == 0) return true;
  if (errno == EACCES) return false;
  // Older kernels: the handle's link in /proc, which access() follows
  // without opening; without /proc, the name.
  const std::string link = "/proc/self/fd/" + std::to_string(path_handle);
  if (access(link.c_str(), R_OK) == 0) return true;
  if (errno != ENOENT) return false;
  return access(name.c_str(), R_OK) == 0;
}

// A link counts when its target is a regular file that we may read. The
// target is taken as a path handle, which opens nothing: opening a FIFO
// would release a writer blocked on it, opening a device can do anything,
// and opening a file in use under a lease starts breaking the lease.
bool LinkTargetIsReadableFile(const std::string& name) {
  const UniqueFd path(open(name.c_str(), O_PATH | O_CLOEXEC));
  if (!path.valid()) FailOnShortage("open", name);
  struct stat target;
  return path.valid() && fstat(path.get(), &target) == 0 && S_ISREG(target.st_mode) &&
         MayRead(path.get(), name);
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
  if (S_ISLNK(info.st_mode)) return LinkTargetIsReadableFile(name);
  return S_ISREG(info.st_mode);
}

}  // namespace duvo
