# 32-bit Windows, from Windows XP SP3 (NT 5.1) on, and x86 emulation on ARM.
# Its tests run under 32-bit Wine in an i386 root that qemu-user translates
# (scripts/x86-root.sh); wine-run goes there when DUVO_WINE_ARCH is x86.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
