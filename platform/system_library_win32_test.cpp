#include "platform/system_library_win32.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

namespace duvo {
namespace {

constexpr unsigned long kAlteredSearchPath = 0x008;  // LOAD_WITH_ALTERED_SEARCH_PATH
constexpr unsigned long kFileNameTooLong = 206;      // ERROR_FILENAME_EXCED_RANGE

// A loader that records what it was asked; new_system decides whether it
// has SetDefaultDllDirectories.
struct RecordingLoader {
  bool new_system = true;
  std::wstring system_folder = L"C:\\WINDOWS\\system32";
  unsigned system_folder_error = 0;  // GetSystemDirectoryW fails with this
  std::vector<std::wstring> calls;

  LoaderFunctions Functions() {
    LoaderFunctions loader;
    if (new_system)
      loader.set_default_dll_directories = [this](unsigned long flags) {
        calls.push_back(L"SetDefaultDllDirectories " + std::to_wstring(flags));
        return true;
      };
    loader.set_dll_directory = [this](const wchar_t* path) {
      calls.push_back(L"SetDllDirectoryW \"" + std::wstring(path) + L"\"");
      return true;
    };
    loader.get_system_directory = [this](wchar_t* buffer, unsigned size) -> unsigned {
      if (system_folder_error != 0) return 0;
      if (system_folder.size() >= size) return static_cast<unsigned>(system_folder.size() + 1);
      std::wmemcpy(buffer, system_folder.c_str(), system_folder.size() + 1);
      return static_cast<unsigned>(system_folder.size());
    };
    loader.load_library_ex = [this](const wchar_t* file, unsigned long flags) -> void* {
      calls.push_back(L"LoadLibraryExW " + std::wstring(file) + L" " + std::to_wstring(flags));
      return this;
    };
    loader.get_last_error = [this] { return static_cast<unsigned long>(system_folder_error); };
    return loader;
  }
};

// Systems with SetDefaultDllDirectories search the system folder only;
// older ones lose the current folder from the search and load by full path.
TEST(SystemLibraryTest, EachSystemLoadsFromTheSystemFolderOnly) {
  const struct {
    const char* system;
    bool new_system;
    const wchar_t* library;
    std::vector<std::wstring> calls;
  } cases[] = {
      {"with SetDefaultDllDirectories",
       true,
       L"iphlpapi.dll",
       {L"SetDefaultDllDirectories 2048", L"LoadLibraryExW iphlpapi.dll 2048"}},
      {"without it",
       false,
       L"ws2_32.dll",
       {L"SetDllDirectoryW \"\"", L"LoadLibraryExW C:\\WINDOWS\\system32\\ws2_32.dll " +
                                      std::to_wstring(kAlteredSearchPath)}},
  };
  for (const auto& c : cases) {
    RecordingLoader loader;
    loader.new_system = c.new_system;
    RestrictDllSearch(loader.Functions());
    unsigned long error = 0;
    EXPECT_NE(LoadSystemLibrary(loader.Functions(), c.library, &error), nullptr) << c.system;
    EXPECT_EQ(loader.calls, c.calls) << c.system;
  }
}

// Never a load by bare name: without the system folder's path, nothing.
TEST(SystemLibraryTest, NoSystemFolderPathMeansNoLoad) {
  const struct {
    const wchar_t* name;
    std::wstring folder;
    unsigned folder_error;
    unsigned long expected_error;
  } cases[] = {
      {L"unreadable", L"C:\\WINDOWS\\system32", 5, 5},
      {L"folder longer than MAX_PATH", L"C:\\" + std::wstring(300, L'x'), 0, kFileNameTooLong},
      {L"path longer than MAX_PATH", L"C:\\" + std::wstring(250, L'x'), 0, kFileNameTooLong},
  };
  for (const auto& c : cases) {
    RecordingLoader loader;
    loader.new_system = false;
    loader.system_folder = c.folder;
    loader.system_folder_error = c.folder_error;
    unsigned long error = 0;
    EXPECT_EQ(LoadSystemLibrary(loader.Functions(), L"iphlpapi.dll", &error), nullptr) << c.name;
    EXPECT_EQ(error, c.expected_error) << c.name;
    EXPECT_TRUE(loader.calls.empty()) << c.name;
  }
}

// Through the system's own loader: both ways find the system's DLL.
TEST(SystemLibraryTest, RealLoaderLoadsFromTheSystemFolderEitherWay) {
  LoaderFunctions old_system = SystemLoaderFunctions();
  old_system.set_default_dll_directories = nullptr;
  for (const LoaderFunctions* loader :
       {&SystemLoaderFunctions(), static_cast<const LoaderFunctions*>(&old_system)}) {
    unsigned long error = 0;
    EXPECT_NE(LoadSystemLibrary(*loader, L"iphlpapi.dll", &error), nullptr) << error;
    EXPECT_EQ(LoadSystemLibrary(*loader, L"no-such-library.dll", &error), nullptr);
    EXPECT_NE(error, 0u);
  }
}

}  // namespace
}  // namespace duvo
