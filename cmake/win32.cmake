# The Windows launcher: Win32 platform layer, IP Helper address lookup, and a
# statically linked .exe that imports only system DLLs.
enable_language(RC)

target_sources(duvo_core PRIVATE
  netaddr/adapters_win32.cpp
  netaddr/ip_helper.cpp
  platform/console_win32.cpp
  platform/failure_win32.cpp
  platform/file_test_win32.cpp
  platform/message_box_win32.cpp
  platform/process_win32.cpp
)
# Windows 7 is the oldest system with SetDefaultDllDirectories and the
# manifest's supported-OS list.
target_compile_definitions(duvo_core PUBLIC UNICODE _UNICODE WINVER=0x0601 _WIN32_WINNT=0x0601)
target_link_libraries(duvo_core PUBLIC shell32 user32)
# Unused code is dropped from the .exe section by section (with --gc-sections).
target_compile_options(duvo_core PUBLIC -ffunction-sections -fdata-sections)

add_executable(duvo-portmapper launcher/main_win32.cpp launcher/duvo-portmapper.rc)
target_link_libraries(duvo-portmapper PRIVATE duvo_core)
# No libstdc++, libgcc or winpthread DLL: the .exe must run when dropped
# into a game folder on a bare Windows.
target_link_options(duvo-portmapper PRIVATE -municode -static -s -Wl,--gc-sections)
set_target_properties(duvo-portmapper PROPERTIES SUFFIX ".exe")
