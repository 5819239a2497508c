# Windows tests: the static checks of the .exe, then the rest under Wine: the
# host's 64-bit Wine for x64, 32-bit Wine in an i386 root translated by
# qemu-user for x86. One prefix, made by the first test and removed by the
# last; the router test boots one of its own.
if(TARGET shipped_exe)
  add_dependencies(duvo_unit_tests shipped_exe)
endif()

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
  set(DUVO_ARCH x86)
else()
  set(DUVO_ARCH x64)
endif()
set(objdump ${MINGW_TRIPLET}-objdump)
# The shipped .exe's own object files, for the check that none reads the
# environment.
set(shipped_objects ${CMAKE_BINARY_DIR}/shipped/CMakeFiles)
if(MINGW_THREADS STREQUAL "win32")
  set(shipped_objects ${CMAKE_BINARY_DIR}/CMakeFiles)
endif()

# Every static check of the shipped .exe: imports, PE header, manifest and
# resources.
add_pytest(exe_checks e2e ${CMAKE_CURRENT_LIST_DIR}/../exe_check_test.py)
set_tests_properties(exe_checks PROPERTIES ENVIRONMENT
  "DUVO_LAUNCHER_EXE=${DUVO_EXE};DUVO_ARCH=${DUVO_ARCH};DUVO_OBJDUMP=${objdump};DUVO_ALLOWED_IMPORTS=${CMAKE_CURRENT_LIST_DIR}/allowed-imports-${DUVO_ARCH}.txt;DUVO_VERSION=${PROJECT_VERSION}")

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
set_tests_properties(wine_prefix_start wine_prefix_stop PROPERTIES
  ENVIRONMENT "DUVO_WINE_ARCH=${DUVO_ARCH}" LABELS e2e)
if(DUVO_ARCH STREQUAL "x86")
  # The i386 root, made once and cached (minutes when cold); a root that
  # cannot be made fails here, with its cause.
  add_test(NAME x86_root COMMAND ${PROJECT_SOURCE_DIR}/scripts/x86-root.sh setup)
  set_tests_properties(x86_root PROPERTIES FIXTURES_SETUP x86_root TIMEOUT 1800 LABELS e2e)
  set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_REQUIRED x86_root)
endif()

set(wine_environment
  "DUVO_PRODUCT_OBJECTS=${shipped_objects}/duvo_core.dir:${shipped_objects}/duvo-portmapper.dir;DUVO_NM=${CMAKE_NM};DUVO_WINE_ARCH=${DUVO_ARCH};DUVO_WINEPREFIX=${DUVO_WINEPREFIX};DUVO_LAUNCHER_EXE=${DUVO_EXE};DUVO_STANDIN_EXE=$<TARGET_FILE:standin_win>;DUVO_DETACHED_START_EXE=$<TARGET_FILE:detached_start>;DUVO_LOAD_BY_NAME_EXE=$<TARGET_FILE:load_by_name>;DUVO_CONSOLE_SCREEN_EXE=$<TARGET_FILE:console_screen>;DUVO_PLANTED_DLL=$<TARGET_FILE:planted_dll>;DUVO_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts")

add_test(NAME win_unit_tests COMMAND duvo_unit_tests)
set_tests_properties(win_unit_tests PROPERTIES LABELS unit)
# The shared table of cases, and what only Windows has.
set(wine_suites ${CMAKE_CURRENT_LIST_DIR}/../launcher_cases_test.py
                ${CMAKE_CURRENT_LIST_DIR}/../e2e_wine_test.py)
if(DUVO_ARCH STREQUAL "x86")
  # The console picture's exact colours are left out: the i386 root's Wine
  # draws console text smoothed, so its edges take in-between colours. So
  # are the starts from a file manager and in Steam's layout, which do not
  # depend on the architecture and need a display or a prefix of their own,
  # and the starts from a console window of the starter's own, whose window
  # the i386 root's Wine under qemu-user did not show in time (the start
  # with copies of its handles failed so in both of two full runs here:
  # Enter in the launcher's window never reached it).
  set(wine_selection -k "not console_run and not start_unix and not steams_layout and not visible and not copies")
endif()
add_pytest(e2e_wine e2e ${wine_selection} ${wine_suites})
set_tests_properties(win_unit_tests e2e_wine PROPERTIES
  FIXTURES_REQUIRED wine ENVIRONMENT "${wine_environment}")
if(DUVO_ARCH STREQUAL "x64")
  # The shared table again with the Windows version that Wine reports set
  # to older systems. It changes the version answers, not the functions
  # Wine exports, and no launcher code reads the version: the displays,
  # consoles and DLL searches of e2e_wine_test.py would show nothing new.
  foreach(version winxp64 vista win7)
    add_pytest(e2e_wine_${version} slow ${CMAKE_CURRENT_LIST_DIR}/../launcher_cases_test.py)
    set_tests_properties(e2e_wine_${version} PROPERTIES
      FIXTURES_REQUIRED wine ENVIRONMENT "${wine_environment};DUVO_WINE_VERSION=${version}")
  endforeach()
endif()

if(DUVO_ARCH STREQUAL "x64")
  # README's pictures, made anew by their script into a folder of the test's.
  add_pytest(screenshots e2e ${CMAKE_CURRENT_LIST_DIR}/../screenshots_test.py)
  set_tests_properties(screenshots PROPERTIES TIMEOUT 900)
endif()

# The genuine Windows UPnP client of a player's game folder, built from
# Debian's miniupnpc source package and kept in the build tree.
set(genuine_client ${CMAKE_BINARY_DIR}/genuine-upnp-client)
add_test(NAME genuine_upnp_client
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/genuine-upnp-client.sh ${genuine_client} ${DUVO_ARCH})
set_tests_properties(genuine_upnp_client PROPERTIES FIXTURES_SETUP genuine_client LABELS router)

# The .exe against a real UPnP router, with the genuine client; it boots a
# prefix of its own inside the player's network namespace.
set(router_fixtures genuine_client)
if(DUVO_ARCH STREQUAL "x86")
  list(APPEND router_fixtures x86_root)
endif()
add_pytest(router_wine router ${PROJECT_SOURCE_DIR}/tests/router/router_test.py)
set_tests_properties(router_wine PROPERTIES FIXTURES_REQUIRED "${router_fixtures}"
  ENVIRONMENT "DUVO_WINE_ARCH=${DUVO_ARCH};DUVO_LAUNCHER_EXE=${DUVO_EXE};DUVO_GENUINE_UPNP_CLIENT=${genuine_client}")

# README's demo of the .exe, as a newcomer runs it (scripts/demo.sh
# --windows or --windows-x86): both ports open, no namespace left.
if(DUVO_ARCH STREQUAL "x86")
  set(demo_args --windows-x86)
else()
  set(demo_args --windows)
endif()
add_pytest(readme_demo_wine router -k demo ${PROJECT_SOURCE_DIR}/tests/readme_commands_test.py)
set_tests_properties(readme_demo_wine PROPERTIES FIXTURES_REQUIRED "${router_fixtures}"
  TIMEOUT 1800 ENVIRONMENT "DUVO_DEMO_ARGS=${demo_args}")
