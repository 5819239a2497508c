#ifndef DUVO_PLATFORM_SYSTEM_LIBRARY_WIN32_H_
#define DUVO_PLATFORM_SYSTEM_LIBRARY_WIN32_H_

// Windows only: DLLs from the system folder and nowhere else, on every
// Windows from XP on. The launcher sits in a game folder full of other
// programs' DLLs, and none of them may ever be loaded into it.

#include <functional>
#include <string>

namespace duvo {

// The loader's functions, passed in so that tests can play an old or a
// broken system. Each has the shape and error codes of its namesake; a
// function that the system lacks is left empty.
struct LoaderFunctions {
  // Windows 8, and 7 with update KB2533623.
  std::function<bool(unsigned long directory_flags)> set_default_dll_directories;
  // Windows XP SP1 and later.
  std::function<bool(const wchar_t* path)> set_dll_directory;
  std::function<unsigned(wchar_t* buffer, unsigned size)> get_system_directory;
  std::function<void*(const wchar_t* file, unsigned long flags)> load_library_ex;
  std::function<unsigned long()> get_last_error;
};

// The system's own functions; the newer ones are looked up at run time.
const LoaderFunctions& SystemLoaderFunctions();

// Takes the program's folder and the current folder out of the DLL search
// for everything loaded from now on: the system folder only, where the
// system can be told so (SetDefaultDllDirectories); elsewhere at least the
// current folder goes (SetDllDirectoryW with empty text). Call first thing.
void RestrictDllSearch(const LoaderFunctions& loader);

// Loads a DLL of the system's by name, from the system folder only: with
// the system-folder search flag where it exists, elsewhere by its full
// path in the system folder. Returns the module, or nullptr with
// *error_code set; never loads by bare name.
void* LoadSystemLibrary(const LoaderFunctions& loader, const wchar_t* name,
                        unsigned long* error_code);

}  // namespace duvo

#endif  // DUVO_PLATFORM_SYSTEM_LIBRARY_WIN32_H_
