#ifndef DUVO_PLATFORM_UNIQUE_HANDLE_WIN32_H_
#define DUVO_PLATFORM_UNIQUE_HANDLE_WIN32_H_

// Windows only: owners of Windows handles, closed when they go out of scope.
// The destructors never throw.

#include <windows.h>

namespace duvo {

template <typename Traits>
class BasicUniqueHandle {
 public:
  BasicUniqueHandle() = default;
  explicit BasicUniqueHandle(HANDLE handle) : handle_(handle) {}
  BasicUniqueHandle(BasicUniqueHandle&& other) noexcept : handle_(other.release()) {}
  BasicUniqueHandle& operator=(BasicUniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  BasicUniqueHandle(const BasicUniqueHandle&) = delete;
  BasicUniqueHandle& operator=(const BasicUniqueHandle&) = delete;
  ~BasicUniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) Traits::Close(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

struct KernelHandleTraits {
  static void Close(HANDLE handle) { CloseHandle(handle); }
};
struct FindHandleTraits {
  static void Close(HANDLE handle) { FindClose(handle); }
};

// A file, process or other kernel object (CloseHandle).
using UniqueHandle = BasicUniqueHandle<KernelHandleTraits>;
// A directory search (FindClose).
using UniqueFindHandle = BasicUniqueHandle<FindHandleTraits>;

}  // namespace duvo

#endif  // DUVO_PLATFORM_UNIQUE_HANDLE_WIN32_H_
