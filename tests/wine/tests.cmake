# Windows tests, run under Wine in one prefix that the first test makes and
# the last one removes.
target_sources(duvo_unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/netaddr/ip_helper_test.cpp)
target_link_options(duvo_unit_tests PRIVATE -static)
target_link_libraries(duvo_unit_tests PRIVATE ws2_32)

# Records how it was started; copied into game folders as duvo.exe and upnp.exe.
add_executable(standin_win ${CMAKE_CURRENT_SOURCE_DIR}/wine/standin_win.c)
target_link_options(standin_win PRIVATE -municode -static)
set_target_properties(standin_win PROPERTIES SUFFIX ".exe")
# Starts a program detached: no console, no standard handles.
add_executable(detached_start ${CMAKE_CURRENT_SOURCE_DIR}/wine/detached_start.c)
target_link_options(detached_start PRIVATE -municode -static)
set_target_properties(detached_start PROPERTIES SUFFIX ".exe")

set(DUVO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(WINE_PREFIX_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/wine/wine-prefix)

add_test(NAME wine_prefix_start COMMAND ${WINE_PREFIX_SCRIPT} start ${DUVO_WINEPREFIX})
add_test(NAME wine_prefix_stop COMMAND ${WINE_PREFIX_SCRIPT} stop ${DUVO_WINEPREFIX})
set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine)

add_test(NAME win_unit_tests COMMAND duvo_unit_tests)
add_test(NAME e2e_wine
  COMMAND ${PYTHON3} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/e2e_wine_test.py)
set_tests_properties(win_unit_tests e2e_wine PROPERTIES
  FIXTURES_REQUIRED wine
  ENVIRONMENT "DUVO_WINEPREFIX=${DUVO_WINEPREFIX};DUVO_LAUNCHER_EXE=$<TARGET_FILE:duvo-portmapper>;DUVO_STANDIN_EXE=$<TARGET_FILE:standin_win>;DUVO_DETACHED_START_EXE=$<TARGET_FILE:detached_start>;DUVO_OBJDUMP=x86_64-w64-mingw32-objdump;DUVO_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts")

# The .exe against a real UPnP router; it boots a prefix of its own inside
# the player's network namespace.
add_test(NAME router_wine
  COMMAND ${PYTHON3} -m pytest -q -p no:cacheprovider ${PROJECT_SOURCE_DIR}/tests/router/router_test.py)
set_tests_properties(router_wine PROPERTIES ENVIRONMENT "DUVO_LAUNCHER_EXE=$<TARGET_FILE:duvo-portmapper>")
