# Tests of the native program on this machine.
target_sources(duvo_unit_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/netaddr/get_ip_linux_test.cpp
  ${PROJECT_SOURCE_DIR}/netaddr/netlink_reply_linux_test.cpp
  ${PROJECT_SOURCE_DIR}/platform/file_exists_posix_test.cpp
)
target_compile_definitions(duvo_unit_tests PRIVATE DUVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
gtest_discover_tests(duvo_unit_tests DISCOVERY_MODE PRE_TEST)

# Records how it was started; copied into game folders as duvo.exe and upnp.exe.
add_executable(standin standin.c)
# Starts the launcher in a process limited as old kernels and sandboxes do.
add_executable(restricted_run restricted_run.c)
set(e2e_environment
  "DUVO_LAUNCHER=$<TARGET_FILE:duvo-portmapper>;DUVO_STANDIN=$<TARGET_FILE:standin>;DUVO_RESTRICTED_RUN=$<TARGET_FILE:restricted_run>")
if(DUVO_SANITIZE)
  list(APPEND e2e_environment "DUVO_SANITIZED=1")
else()
  # Makes memory run out on purpose; the sanitizers keep their own heap.
  add_library(fail_alloc MODULE fail_alloc.c)
  list(APPEND e2e_environment "DUVO_FAIL_ALLOC=$<TARGET_FILE:fail_alloc>"
       "DUVO_LAUNCHER_DYNAMIC=$<TARGET_FILE:duvo-portmapper-dynamic>")
endif()

set(suites launcher_cases e2e_run e2e_netns)
if(NOT DUVO_SANITIZE)
  # Valgrind and the long soak want the plain build.
  list(APPEND suites soak memcheck)
endif()
foreach(suite ${suites})
  add_test(NAME ${suite}
    COMMAND ${PYTHON3} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/${suite}_test.py)
  set_tests_properties(${suite} PROPERTIES ENVIRONMENT "${e2e_environment}")
endforeach()

# The launcher against a real UPnP router in throw-away network namespaces.
add_test(NAME router_native
  COMMAND ${PYTHON3} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/router/router_test.py)
set_tests_properties(router_native PROPERTIES ENVIRONMENT "DUVO_LAUNCHER=$<TARGET_FILE:duvo-portmapper>")

# The players' download, built twice in two clones: the same bytes.
if(NOT DUVO_SANITIZE)
  add_test(NAME release
    COMMAND ${PYTHON3} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/release_test.py)
  set_tests_properties(release PROPERTIES TIMEOUT 3600)
endif()
