/* Starts a program the way a front-end that detaches it does: no console
 * and no standard handles.
 *   detached_start.exe SECONDS program.exe
 * Waits up to SECONDS for it. Exits with its exit code, or with 3 after
 * ending it when it was still running then (waiting for Enter, say). */
#include <windows.h>

#include <stdlib.h>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  STARTUPINFOW startup = {0};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES; /* all three left NULL */
  PROCESS_INFORMATION process;
  if (!CreateProcessW(argv[2], NULL, NULL, NULL, FALSE, DETACHED_PROCESS, NULL, NULL, &startup,
                      &process))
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
