# The shipped .exe, built with the system-threads flavour of the toolchain.
configure_file(launcher/duvo-portmapper.manifest.in
               ${CMAKE_BINARY_DIR}/duvo-portmapper.manifest @ONLY)
# The copyright line and its holder come from LICENSE, so that the file
# details Explorer shows say what the licence says.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE DUVO_COPYRIGHT REGEX "^Copyright \\(c\\) " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) [0-9]+ " "" DUVO_COPYRIGHT_HOLDER "${DUVO_COPYRIGHT}")
if(NOT DUVO_COPYRIGHT OR DUVO_COPYRIGHT_HOLDER STREQUAL DUVO_COPYRIGHT)
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) <year> <holder>'")
endif()
configure_file(launcher/duvo_version.h.in ${CMAKE_BINARY_DIR}/duvo_version.h @ONLY)
add_executable(duvo-portmapper launcher/main_win32.cpp launcher/duvo-portmapper.rc)
# windres reports no dependencies: the files the resource script takes in
# are named here, so that a change to them rebuilds it.
set_source_files_properties(launcher/duvo-portmapper.rc PROPERTIES OBJECT_DEPENDS
  "${CMAKE_BINARY_DIR}/duvo-portmapper.manifest;${CMAKE_BINARY_DIR}/duvo_version.h;${PROJECT_SOURCE_DIR}/launcher/duvo-portmapper.ico")
target_include_directories(duvo-portmapper PRIVATE ${CMAKE_BINARY_DIR})
target_link_libraries(duvo-portmapper PRIVATE duvo_core)
target_compile_options(duvo-portmapper PRIVATE ${DUVO_PRODUCT_WARNINGS})
string(REPLACE "." ";" pe_version "${DUVO_PE_VERSION}")
list(GET pe_version 0 pe_major)
list(GET pe_version 1 pe_minor)
# No libstdc++, libgcc or winpthread DLL: the .exe must run when dropped
# into a game folder on a bare Windows. The linker would write Vista's
# version numbers into the header, and older systems refuse those; and it
# would stamp the build's time into it, which a rebuilt release must not
# differ by.
target_link_options(duvo-portmapper PRIVATE -municode -static -s -Wl,--gc-sections
  -Wl,--no-insert-timestamp
  -Wl,--major-os-version,${pe_major},--minor-os-version,${pe_minor}
  -Wl,--major-subsystem-version,${pe_major},--minor-subsystem-version,${pe_minor})
set_target_properties(duvo-portmapper PROPERTIES SUFFIX ".exe")
