# Shared by the two Windows toolchain files, which set MINGW_TRIPLET.
#
# MINGW_THREADS picks Debian's threads flavour of the compiler. The shipped
# .exe is built with "win32": its C++ runtime uses the system's own threads.
# The "posix" flavour links winpthreads, which imports GetTickCount64, so an
# .exe built with it cannot start before Windows Vista; but GoogleTest needs
# its std::mutex, so the test build uses "posix" and builds the shipped .exe
# in a build of its own (see win32.cmake).
set(CMAKE_SYSTEM_NAME Windows)
if(NOT MINGW_THREADS)
  set(MINGW_THREADS win32)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MINGW_THREADS)

set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-${MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-${MINGW_THREADS})
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/wine-run)
