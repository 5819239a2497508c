# Windows tests. The static checks of the .exe run for both architectures;
# the rest runs under Wine, in one prefix that the first test makes and the
# last one removes, for x64 only: 32-bit programs cannot run on the build
# machines, so the x86 build's behaviour is tested through the x64 build of
# the same code.
target_sources(duvo_unit_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/netaddr/ip_helper_win32_test.cpp
  ${PROJECT_SOURCE_DIR}/platform/file_exists_win32_test.cpp
  ${PROJECT_SOURCE_DIR}/platform/system_library_win32_test.cpp
)
target_link_options(duvo_unit_tests PRIVATE -static)
target_link_libraries(duvo_unit_tests PRIVATE ws2_32)
if(TARGET shipped_exe)
  add_dependencies(duvo_unit_tests shipped_exe)
endif()

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
  set(DUVO_ARCH x86)
else()
  set(DUVO_ARCH x64)
endif()
set(objdump ${MINGW_TRIPLET}-objdump)

# Imports, PE header and manifest of the shipped .exe.
add_test(NAME exe_checks
  COMMAND ${PYTHON3} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR}/../exe_check_test.py)
set_tests_properties(exe_checks PROPERTIES ENVIRONMENT
  "DUVO_LAUNCHER_EXE=${DUVO_EXE};DUVO_ARCH=${DUVO_ARCH};DUVO_OBJDUMP=${objdump};DUVO_ALLOWED_IMPORTS=${CMAKE_CURRENT_LIST_DIR}/allowed-imports-${DUVO_ARCH}.txt")

if(DUVO_ARCH STREQUAL "x64")
  include(${CMAKE_CURRENT_LIST_DIR}/wine_tests.cmake)
endif()
