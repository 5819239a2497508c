#ifndef DUVO_PLATFORM_UNIQUE_FD_POSIX_H_
#define DUVO_PLATFORM_UNIQUE_FD_POSIX_H_

#include <dirent.h>
#include <unistd.h>

#include <memory>

namespace duvo {

// Owns one POSIX descriptor and closes it when it goes out of scope; -1
// owns nothing. The destructor never throws.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Owns an open directory listing.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace duvo

#endif  // DUVO_PLATFORM_UNIQUE_FD_POSIX_H_
