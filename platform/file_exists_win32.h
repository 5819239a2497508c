#ifndef DUVO_PLATFORM_FILE_EXISTS_WIN32_H_
#define DUVO_PLATFORM_FILE_EXISTS_WIN32_H_

// Windows only: the file test over the file-system calls it makes, passed in
// so that tests can play links, files in use and unreadable attributes.

#include <functional>
#include <string>

namespace duvo {

// Each answers 0, or the system error code of its namesake, and gives what
// it found through its pointer.
struct FileSystemCalls {
  // GetFileAttributesW: the attribute bits.
  std::function<unsigned long(const wchar_t* name, unsigned long* attributes)> get_attributes;
  // CreateFileW for reading, closed at once.
  std::function<unsigned long(const wchar_t* name)> open_for_reading;
  // FindFirstFileW: whether the entry the directory search finds is a
  // directory.
  std::function<unsigned long(const wchar_t* name, bool* is_directory)> find_entry;
};

// The system's own calls.
const FileSystemCalls& SystemFileSystemCalls();

// FileExists over the given calls.
bool FileExists(const FileSystemCalls& calls, const std::wstring& name);

}  // namespace duvo

#endif  // DUVO_PLATFORM_FILE_EXISTS_WIN32_H_
