#ifndef DUVO_PLATFORM_FILE_TEST_WIN32_H_
#define DUVO_PLATFORM_FILE_TEST_WIN32_H_

// Windows only: the file test over the file-system calls it makes, passed in
// so that tests can play links, files in use and unreadable attributes.

#include <functional>
#include <string>

namespace duvo {

struct FileSystemCalls {
  // GetFileAttributesW: the attribute bits, or INVALID_FILE_ATTRIBUTES with
  // the error left for last_error.
  std::function<unsigned long(const wchar_t* name)> get_attributes;
  // CreateFileW for reading, closed at once: 0, or the system error code.
  std::function<unsigned long(const wchar_t* name)> open_for_reading;
  // FindFirstFileW: whether the directory search finds the name, and if so
  // whether it is a directory.
  std::function<bool(const wchar_t* name, bool* is_directory)> find_entry;
  std::function<unsigned long()> last_error;
};

// The system's own calls.
const FileSystemCalls& SystemFileSystemCalls();

// FileExists over the given calls.
bool FileExists(const FileSystemCalls& calls, const std::wstring& name);

}  // namespace duvo

#endif  // DUVO_PLATFORM_FILE_TEST_WIN32_H_
