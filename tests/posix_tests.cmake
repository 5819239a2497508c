# Tests of the native program on this machine.
gtest_discover_tests(duvo_unit_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit)

# Records how it was started; copied into game folders as duvo.exe and upnp.exe.
add_executable(standin standin.c)
# Starts the launcher in a process limited as old kernels and sandboxes do.
add_executable(restricted_run restricted_run.c)
# The product's own object files, for the check that none reads the
# environment.
set(e2e_environment
  "DUVO_LAUNCHER=$<TARGET_FILE:duvo-portmapper>;DUVO_STANDIN=$<TARGET_FILE:standin>;DUVO_RESTRICTED_RUN=$<TARGET_FILE:restricted_run>"
  "DUVO_PRODUCT_OBJECTS=${CMAKE_BINARY_DIR}/CMakeFiles/duvo_core.dir:${CMAKE_BINARY_DIR}/CMakeFiles/duvo-portmapper.dir"
  "DUVO_NM=${CMAKE_NM}")
if(DUVO_SANITIZE)
  list(APPEND e2e_environment "DUVO_SANITIZED=1")
else()
  # Makes memory run out on purpose; the sanitizers keep their own heap.
  add_library(fail_alloc MODULE fail_alloc.c)
  list(APPEND e2e_environment "DUVO_FAIL_ALLOC=$<TARGET_FILE:fail_alloc>"
       "DUVO_LAUNCHER_DYNAMIC=$<TARGET_FILE:duvo-portmapper-dynamic>")
endif()

set(suites launcher_cases:e2e e2e_run:e2e e2e_netns:e2e)
if(NOT DUVO_SANITIZE)
  # Valgrind and the long soak want the plain build; the suites' guards
  # run no program of the build at all, so once is enough.
  list(APPEND suites soak:slow memcheck:slow suite_guard:e2e)
endif()
foreach(entry ${suites})
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 suite)
  list(GET entry 1 label)
  add_pytest(${suite} ${label} ${CMAKE_CURRENT_SOURCE_DIR}/${suite}_test.py)
  set_tests_properties(${suite} PROPERTIES ENVIRONMENT "${e2e_environment}")
endforeach()

# The launcher against a real UPnP router in throw-away network namespaces.
add_pytest(router_native router ${CMAKE_CURRENT_SOURCE_DIR}/router/router_test.py)
set_tests_properties(router_native PROPERTIES ENVIRONMENT "DUVO_LAUNCHER=$<TARGET_FILE:duvo-portmapper>")

# README's quick start as a newcomer runs it: the demo against a real
# router, and the sample run as root and as another user.
if(NOT DUVO_SANITIZE)
  add_pytest(readme_commands router ${CMAKE_CURRENT_SOURCE_DIR}/readme_commands_test.py)
  set_tests_properties(readme_commands PROPERTIES TIMEOUT 1800)
endif()

# The players' download, built twice in two clones: the same bytes.
if(NOT DUVO_SANITIZE)
  add_pytest(release release ${CMAKE_CURRENT_SOURCE_DIR}/release_test.py)
  set_tests_properties(release PROPERTIES TIMEOUT 3600)
  # The download's own modules, each with small fixtures of its own.
  add_pytest(download release ${PROJECT_SOURCE_DIR}/download)
endif()
