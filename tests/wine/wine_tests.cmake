# The x64 .exe and its unit tests, run under Wine.
function(add_windows_program name source)
  add_executable(${name} ${source})
  target_link_options(${name} PRIVATE -municode -static)
  set_target_properties(${name} PROPERTIES SUFFIX ".exe")
endfunction()
# Records how it was started; copied into game folders as duvo.exe and upnp.exe.
add_windows_program(standin_win ${CMAKE_CURRENT_LIST_DIR}/standin_win.c)
# Starts a program detached: no console, no standard handles.
add_windows_program(detached_start ${CMAKE_CURRENT_LIST_DIR}/detached_start.c)
# Reads back what a console shows, for the test of a real console run.
add_windows_program(console_screen ${CMAKE_CURRENT_LIST_DIR}/console_screen.c)
# Loads iphlpapi.dll by bare name: the control of the planted-DLL test.
add_windows_program(load_by_name ${CMAKE_CURRENT_LIST_DIR}/load_by_name.c)
# Planted in game folders as iphlpapi.dll and ws2_32.dll; leaves a marker
# file when loaded.
add_library(planted_dll SHARED ${CMAKE_CURRENT_LIST_DIR}/planted_dll.c)
set_target_properties(planted_dll PROPERTIES PREFIX "" SUFFIX ".dll")
target_link_options(planted_dll PRIVATE -static)

set(DUVO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(WINE_PREFIX_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/wine-prefix)

add_test(NAME wine_prefix_start COMMAND ${WINE_PREFIX_SCRIPT} start ${DUVO_WINEPREFIX})
add_test(NAME wine_prefix_stop COMMAND ${WINE_PREFIX_SCRIPT} stop ${DUVO_WINEPREFIX})
set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine)

set(wine_environment
  "DUVO_WINEPREFIX=${DUVO_WINEPREFIX};DUVO_LAUNCHER_EXE=${DUVO_EXE};DUVO_STANDIN_EXE=$<TARGET_FILE:standin_win>;DUVO_DETACHED_START_EXE=$<TARGET_FILE:detached_start>;DUVO_LOAD_BY_NAME_EXE=$<TARGET_FILE:load_by_name>;DUVO_CONSOLE_SCREEN_EXE=$<TARGET_FILE:console_screen>;DUVO_PLANTED_DLL=$<TARGET_FILE:planted_dll>;DUVO_VERSION=${PROJECT_VERSION};DUVO_OBJDUMP=${objdump};DUVO_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts")

add_test(NAME win_unit_tests COMMAND duvo_unit_tests)
# The shared table of cases, and what only Windows has.
set(wine_suites ${CMAKE_CURRENT_LIST_DIR}/../launcher_cases_test.py
                ${CMAKE_CURRENT_LIST_DIR}/../e2e_wine_test.py)
add_test(NAME e2e_wine COMMAND ${PYTHON3} -m pytest -q -p no:cacheprovider ${wine_suites})
set_tests_properties(win_unit_tests e2e_wine PROPERTIES
  FIXTURES_REQUIRED wine ENVIRONMENT "${wine_environment}")
# The same suite with the Windows version that Wine reports set to older
# systems. It changes the version answers, not the functions Wine exports.
foreach(version winxp64 vista win7)
  add_test(NAME e2e_wine_${version} COMMAND ${PYTHON3} -m pytest -q -p no:cacheprovider ${wine_suites})
  set_tests_properties(e2e_wine_${version} PROPERTIES
    FIXTURES_REQUIRED wine ENVIRONMENT "${wine_environment};DUVO_WINE_VERSION=${version}")
endforeach()

# The genuine Windows UPnP client of a player's game folder, built from
# Debian's miniupnpc source package and kept in the build tree.
set(genuine_client ${CMAKE_BINARY_DIR}/genuine-upnp-client)
add_test(NAME genuine_upnp_client
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/genuine-upnp-client.sh ${genuine_client})
set_tests_properties(genuine_upnp_client PROPERTIES FIXTURES_SETUP genuine_client)

# The .exe against a real UPnP router, with the genuine client; it boots a
# prefix of its own inside the player's network namespace.
add_test(NAME router_wine
  COMMAND ${PYTHON3} -m pytest -q -p no:cacheprovider ${PROJECT_SOURCE_DIR}/tests/router/router_test.py)
set_tests_properties(router_wine PROPERTIES FIXTURES_REQUIRED genuine_client
  ENVIRONMENT "DUVO_LAUNCHER_EXE=${DUVO_EXE};DUVO_GENUINE_UPNP_CLIENT=${genuine_client}")
