#include "platform/file_exists_win32.h"

#include <windows.h>

#include "platform/file_exists.h"
#include "platform/unique_handle_win32.h"

namespace duvo {
namespace {

bool IsAbsence(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME;
}

FileSystemCalls MakeSystemCalls() {
  FileSystemCalls calls;
  calls.get_attributes = [](const wchar_t* name, unsigned long* attributes) -> unsigned long {
    *attributes = GetFileAttributesW(name);
    return *attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
  };
  calls.open_for_reading = [](const wchar_t* name) -> unsigned long {
    const UniqueHandle file(CreateFileW(name, GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid() ? 0 : GetLastError();
  };
  calls.find_entry = [](const wchar_t* name, bool* is_directory) -> unsigned long {
    WIN32_FIND_DATAW found;
    const UniqueFindHandle search(FindFirstFileW(name, &found));
    if (!search.valid()) return GetLastError();
    *is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return 0;
  };
  return calls;
}

// A link's target: present when it opens for reading, or when another
// process holds it open so that we may not.
bool LinkTargetOpens(const FileSystemCalls& calls, const std::wstring& name) {
  const unsigned long error = calls.open_for_reading(name.c_str());
  return error == 0 || error == ERROR_SHARING_VIOLATION;
}

// When the name's attributes can't be read (no access, say), the directory's
// own listing still knows the entry.
bool SearchFindsFile(const FileSystemCalls& calls, const std::wstring& name) {
  bool is_directory = false;
  return calls.find_entry(name.c_str(), &is_directory) == 0 && !is_directory;
}

}  // namespace

const FileSystemCalls& SystemFileSystemCalls() {
  static const FileSystemCalls calls = MakeSystemCalls();
  return calls;
}

bool FileExists(const FileSystemCalls& calls, const std::wstring& name) {
  if (name.empty() || name.find_first_of(L"\\/:*?") != std::wstring::npos) return false;
  unsigned long attributes = 0;
  if (const unsigned long error = calls.get_attributes(name.c_str(), &attributes))
    return !IsAbsence(error) && SearchFindsFile(calls, name);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return LinkTargetOpens(calls, name);
  return true;
}

bool FileExists(const std::wstring& name) { return FileExists(SystemFileSystemCalls(), name); }

}  // namespace duvo
