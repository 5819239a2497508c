# Windows tests: the static checks of the .exe, then the rest under Wine, in
# one prefix that the first test makes and the last one removes.
target_sources(duvo_unit_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/netaddr/adapter_list_win32_test.cpp
  ${PROJECT_SOURCE_DIR}/netaddr/socket_stack_win32_test.cpp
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

include(${CMAKE_CURRENT_LIST_DIR}/wine_tests.cmake)
