# The Windows build's own settings: the oldest Windows it starts on (headers
# and PE header), the system libraries, and the shipped .exe, a statically
# linked one that imports only system DLLs.
enable_language(RC)

# The oldest Windows each .exe starts on, for the headers and the PE header.
# mingw-w64's headers still declare some newer functions without a version
# gate, so the guard against an import that would stop the .exe from starting
# is the import allowlist (tests/wine/allowed-imports-*.txt); the few newer
# functions are looked up at run time.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
  set(DUVO_WINNT 0x0501)      # Windows XP
  set(DUVO_PE_VERSION 5.1)
  set(DUVO_MANIFEST_ARCH x86)
else()
  set(DUVO_WINNT 0x0502)      # Windows XP x64 / Server 2003
  set(DUVO_PE_VERSION 5.2)
  set(DUVO_MANIFEST_ARCH amd64)
endif()
target_compile_definitions(duvo_core PUBLIC UNICODE _UNICODE WINVER=${DUVO_WINNT}
                           _WIN32_WINNT=${DUVO_WINNT})
target_link_libraries(duvo_core PUBLIC shell32 user32)
# Unused code is dropped from the .exe section by section (with --gc-sections).
# No build path reaches the binary, so that a release can be rebuilt anywhere
# to the same bytes.
target_compile_options(duvo_core PUBLIC -ffunction-sections -fdata-sections
                       -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)

if(MINGW_THREADS STREQUAL "win32")
  include(cmake/win32_exe.cmake)
else()
  # This build's C++ runtime is the test flavour: the shipped .exe comes
  # from a build of its own with the system-threads flavour, copied here.
  include(ExternalProject)
  ExternalProject_Add(shipped_exe
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/shipped
    CMAKE_ARGS -G Ninja -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DMINGW_THREADS=win32
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DDUVO_WERROR=${DUVO_WERROR}
               -DDUVO_TESTS=OFF
    BUILD_ALWAYS ON
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different
                    ${CMAKE_BINARY_DIR}/shipped/duvo-portmapper.exe
                    ${CMAKE_BINARY_DIR}/duvo-portmapper.exe
    BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/duvo-portmapper.exe)
endif()
set(DUVO_EXE ${CMAKE_BINARY_DIR}/duvo-portmapper.exe)
