# 32-bit Windows, from Windows XP SP3 (NT 5.1) on, and x86 emulation on ARM.
# 32-bit programs cannot run on the build machines, so the tests are built
# but only the static checks run.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR "")
