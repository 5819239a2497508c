/* Starts a program the way a front-end that hides it does:
 *   detached_start.exe SECONDS program.exe [no-window]
 * By default detached: no console and no standard handles. With no-window,
 * with a console of its own that has no window (CREATE_NO_WINDOW).
 * Waits up to SECONDS for it. Exits with its exit code, or with 3 after
 * ending it when it was still running then (waiting for Enter, say). */
#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  STARTUPINFOW startup = {0};
  startup.cb = sizeof startup;
  DWORD flags = DETACHED_PROCESS;
  if (argc >= 4 && wcscmp(argv[3], L"no-window") == 0) {
    flags = CREATE_NO_WINDOW;
  } else {
    startup.dwFlags = STARTF_USESTDHANDLES; /* all three left NULL */
  }
  PROCESS_INFORMATION process;
  if (!CreateProcessW(argv[2], NULL, NULL, NULL, FALSE, flags, NULL, NULL, &startup, &process))
    return 2;
  CloseHandle(process.hThread);
  DWORD code = 3;
  if (WaitForSingleObject(process.hProcess, (DWORD)_wtoi(argv[1]) * 1000) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 3);
    WaitForSingleObject(process.hProcess, INFINITE);
  } else {
    GetExitCodeProcess(process.hProcess, &code);
  }
  CloseHandle(process.hProcess);
  return (int)code;
}
