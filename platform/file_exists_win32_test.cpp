#include "platform/file_exists_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace duvo {
namespace {

// One name in a made-up folder: its attributes (or the error reading them),
// what opening it answers, and what the directory search says.
struct FakeEntry {
  const char* name;
  DWORD attributes;
  DWORD attributes_error;
  DWORD open_error;
  bool found_by_search;
  bool search_says_directory;
  bool expected;
  bool opened;    // the name was opened (only links are)
  bool searched;  // the folder was searched (only for unreadable attributes)
};

TEST(FileExistsWin32Test, EachKindOfName) {
  constexpr DWORD kNone = INVALID_FILE_ATTRIBUTES;
  constexpr DWORD kLink = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE;
  const FakeEntry entries[] = {
      {"plain file", FILE_ATTRIBUTE_ARCHIVE, 0, 0, true, false, true, false, false},
      {"directory", FILE_ATTRIBUTE_DIRECTORY, 0, 0, true, true, false, false, false},
      {"absent", kNone, ERROR_FILE_NOT_FOUND, 0, false, false, false, false, false},
      {"absent folder", kNone, ERROR_PATH_NOT_FOUND, 0, false, false, false, false, false},
      {"invalid name", kNone, ERROR_INVALID_NAME, 0, false, false, false, false, false},
      {"link whose target opens", kLink, 0, 0, true, false, true, true, false},
      {"link whose target is in use", kLink, 0, ERROR_SHARING_VIOLATION, true, false, true, true,
       false},
      {"link whose target is gone", kLink, 0, ERROR_FILE_NOT_FOUND, true, false, false, true,
       false},
      {"link whose target is denied", kLink, 0, ERROR_ACCESS_DENIED, true, false, false, true,
       false},
      {"link to a directory", kLink | FILE_ATTRIBUTE_DIRECTORY, 0, 0, true, true, false, false,
       false},
      {"unreadable attributes, a file", kNone, ERROR_ACCESS_DENIED, 0, true, false, true, false,
       true},
      {"unreadable attributes, a folder", kNone, ERROR_ACCESS_DENIED, 0, true, true, false, false,
       true},
      {"unreadable attributes, not listed", kNone, ERROR_ACCESS_DENIED, 0, false, false, false,
       false, true},
  };
  for (const FakeEntry& entry : entries) {
    int opens = 0;
    int searches = 0;
    FileSystemCalls calls;
    calls.get_attributes = [&](const wchar_t*, unsigned long* attributes) {
      *attributes = entry.attributes;
      return static_cast<unsigned long>(entry.attributes_error);
    };
    calls.open_for_reading = [&](const wchar_t*) {
      ++opens;
      return static_cast<unsigned long>(entry.open_error);
    };
    calls.find_entry = [&](const wchar_t*, bool* is_directory) {
      ++searches;
      *is_directory = entry.search_says_directory;
      return static_cast<unsigned long>(entry.found_by_search ? 0 : ERROR_FILE_NOT_FOUND);
    };
    EXPECT_EQ(FileExists(calls, L"duvo.exe"), entry.expected) << entry.name;
    EXPECT_EQ(opens > 0, entry.opened) << entry.name;
    EXPECT_EQ(searches > 0, entry.searched) << entry.name;
  }
}

// Through the system's own calls, in a folder of the test's own.
TEST(FileExistsWin32Test, RealFilesAndFolders) {
  wchar_t temp[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring folder =
      std::wstring(temp) + L"duvo-file-exists-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
  CloseHandle(CreateFileW(L"duvo.exe", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  CreateDirectoryW(L"upnp.exe", nullptr);
  EXPECT_TRUE(FileExists(SystemFileSystemCalls(), L"duvo.exe"));
  EXPECT_FALSE(FileExists(SystemFileSystemCalls(), L"upnp.exe"));
  EXPECT_FALSE(FileExists(SystemFileSystemCalls(), L"miniupnpc.dll"));
  EXPECT_FALSE(FileExists(SystemFileSystemCalls(), L"sub\\duvo.exe"));
  SetCurrentDirectoryW(previous);
  DeleteFileW((folder + L"\\duvo.exe").c_str());
  RemoveDirectoryW((folder + L"\\upnp.exe").c_str());
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace duvo
