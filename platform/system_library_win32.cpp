#include <windows.h>

#include <string>
#include <type_traits>

#include "platform/system_library_win32.h"

namespace duvo {
namespace {

// Newer than the headers of the oldest Windows we build for.
constexpr DWORD kLoadLibrarySearchSystem32 = 0x00000800;

// Looked up at run time (Windows 8, or 7 with KB2533623); the type comes
// from the declaration, and must be the one the function has.
using SetDefaultDllDirectoriesFn = decltype(&::SetDefaultDllDirectories);
static_assert(std::is_same_v<SetDefaultDllDirectoriesFn, BOOL(WINAPI*)(DWORD)>);

LoaderFunctions LoadLoaderFunctions() {
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  const auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  LoaderFunctions loader;
  if (set_default != nullptr)
    loader.set_default_dll_directories = [set_default](unsigned long flags) {
      return set_default(flags) != 0;
    };
  loader.set_dll_directory = [](const wchar_t* path) { return SetDllDirectoryW(path) != 0; };
  loader.get_system_directory = [](wchar_t* buffer, unsigned size) {
    return static_cast<unsigned>(GetSystemDirectoryW(buffer, size));
  };
  loader.load_library_ex = [](const wchar_t* file, unsigned long flags) -> void* {
    return LoadLibraryExW(file, nullptr, flags);
  };
  loader.get_last_error = [] { return static_cast<unsigned long>(GetLastError()); };
  return loader;
}

// "<system folder>\name", or empty text with *error_code set.
std::wstring SystemFolderPath(const LoaderFunctions& loader, const wchar_t* name,
                              unsigned long* error_code) {
  wchar_t folder[MAX_PATH];
  const unsigned length = loader.get_system_directory(folder, MAX_PATH);
  if (length == 0) {
    *error_code = loader.get_last_error();
    return L"";
  }
  // An answer as long as the buffer or longer is the size it would need.
  const std::wstring path =
      length < MAX_PATH ? std::wstring(folder, length) + L"\\" + name : std::wstring();
  if (path.empty() || path.size() >= MAX_PATH) {
    *error_code = ERROR_FILENAME_EXCED_RANGE;
    return L"";
  }
  return path;
}

}  // namespace

const LoaderFunctions& SystemLoaderFunctions() {
  static const LoaderFunctions loader = LoadLoaderFunctions();
  return loader;
}

void RestrictDllSearch(const LoaderFunctions& loader) {
  if (loader.set_default_dll_directories &&
      loader.set_default_dll_directories(kLoadLibrarySearchSystem32))
    return;
  loader.set_dll_directory(L"");
}

void* LoadSystemLibrary(const LoaderFunctions& loader, const wchar_t* name,
                        unsigned long* error_code) {
  void* module = nullptr;
  if (loader.set_default_dll_directories) {
    module = loader.load_library_ex(name, kLoadLibrarySearchSystem32);
  } else {
    const std::wstring path = SystemFolderPath(loader, name, error_code);
    if (path.empty()) return nullptr;
    // The DLL's own dependencies are then looked for beside it first.
    module = loader.load_library_ex(path.c_str(), LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  if (module == nullptr) *error_code = loader.get_last_error();
  return module;
}

}  // namespace duvo
