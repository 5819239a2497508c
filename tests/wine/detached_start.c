/* Starts a program the ways front-ends that hide it do:
 *   detached_start.exe SECONDS program.exe [MODE [OUTPUT]]
 * MODE:
 *   detached            no console and no standard handles (the default)
 *   no-window           a console of its own that has no window
 *                       (CREATE_NO_WINDOW)
 *   no-window-unusable  the same, with all three standard handles
 *                       INVALID_HANDLE_VALUE
 *   no-window-output    the same, standard output to the file OUTPUT and
 *                       the other two not given (NULL), as a front-end that
 *                       captures the transcript does
 *   inside-windowless   from inside a console without a window, sharing it:
 *                       input from a pipe that gets an Enter 5 s later,
 *                       output to the file OUTPUT, standard error on that
 *                       console
 *   visible-unusable    from a console window of this program's own,
 *                       sharing it, with all three standard handles
 *                       INVALID_HANDLE_VALUE
 *   visible-output      the same, standard output to the file OUTPUT and
 *                       the other two not given (NULL)
 *   detached-copies     detached (DETACHED_PROCESS), given inheritable
 *                       copies (DuplicateHandle) of the standard handles
 *                       of a console window of this program's own
 *   nowait-input        input from a non-blocking pipe (PIPE_NOWAIT) that
 *                       gets an Enter 3 s later, output to the file OUTPUT
 *   nowait-output       input from a pipe that holds an Enter, output to a
 *                       non-blocking pipe of 64 bytes that is read into
 *                       the file OUTPUT only 3 s later
 * Waits up to SECONDS for it. Exits with its exit code, or with 3 after
 * ending it when it was still running then (waiting for Enter, say). */
#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

static DWORD wait_for(HANDLE process, const wchar_t* seconds) {
  DWORD code = 3;
  if (WaitForSingleObject(process, (DWORD)_wtoi(seconds) * 1000) == WAIT_TIMEOUT) {
    TerminateProcess(process, 3);
    WaitForSingleObject(process, INFINITE);
  } else {
    GetExitCodeProcess(process, &code);
  }
  CloseHandle(process);
  return code;
}

static HANDLE inheritable_output(const wchar_t* path) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, NULL);
}

/* Started programs' Enter, given through a pipe once they run, after
 * enter_delay ms. */
static HANDLE enter_write_end = NULL;
static DWORD enter_delay = 5000;
/* Where a non-blocking output pipe's reading end is copied to, from 3 s on. */
static HANDLE output_read_end = NULL;
static HANDLE output_copy = NULL;

/* A console of this program's own (titled so unless TITLE is NULL), once
 * its window is there: Wine draws it a moment after AllocConsole. */
static int own_console_window(const wchar_t* title) {
  FreeConsole();
  if (!AllocConsole()) return 0;
  if (title) SetConsoleTitleW(title);
  for (int i = 0; i < 200 && GetConsoleWindow() == NULL; ++i) Sleep(50);
  return GetConsoleWindow() != NULL;
}

static void make_nowait(HANDLE pipe) {
  DWORD mode = PIPE_NOWAIT;
  SetNamedPipeHandleState(pipe, &mode, NULL, NULL);
}

/* Copies the pipe into the file until its writer has gone. */
static void copy_output(void) {
  char buffer[4096];
  DWORD read, written;
  Sleep(3000);
  while (ReadFile(output_read_end, buffer, sizeof buffer, &read, NULL))
    WriteFile(output_copy, buffer, read, &written, NULL);
  CloseHandle(output_read_end);
  CloseHandle(output_copy);
}

static int start(wchar_t* command_line, const wchar_t* program, DWORD flags, STARTUPINFOW* startup,
                 const wchar_t* seconds) {
  PROCESS_INFORMATION process;
  DWORD written;
  if (!CreateProcessW(program, command_line, NULL, NULL, TRUE, flags, NULL, NULL, startup,
                      &process))
    return 2;
  CloseHandle(process.hThread);
  if (enter_write_end) {
    Sleep(enter_delay);
    WriteFile(enter_write_end, "\r\n", 2, &written, NULL);
    CloseHandle(enter_write_end);
  }
  if (output_read_end) {
    /* The program holds the writing end now. */
    CloseHandle(startup->hStdOutput);
    copy_output();
  }
  return (int)wait_for(process.hProcess, seconds);
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const wchar_t* mode = argc >= 4 ? argv[3] : L"detached";
  const wchar_t* output = argc >= 5 ? argv[4] : NULL;
  STARTUPINFOW startup = {0};
  startup.cb = sizeof startup;
  DWORD flags = CREATE_NO_WINDOW;
  if (wcscmp(mode, L"detached") == 0) {
    flags = DETACHED_PROCESS;
    startup.dwFlags = STARTF_USESTDHANDLES; /* all three left NULL */
  } else if (wcscmp(mode, L"no-window-unusable") == 0) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = INVALID_HANDLE_VALUE;
  } else if (wcscmp(mode, L"no-window-output") == 0 && output) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = inheritable_output(output);
  } else if (wcscmp(mode, L"inside-windowless") == 0 && output) {
    /* This program again, inside a console without a window, to start the
     * program from there. */
    wchar_t line[2048];
    _snwprintf(line, 2048, L"\"%ls\" %ls \"%ls\" inner \"%ls\"", argv[0], argv[1], argv[2], output);
    line[2047] = L'\0';
    return start(line, NULL, CREATE_NO_WINDOW, &startup, argv[1]);
  } else if (wcscmp(mode, L"inner") == 0 && output) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    if (!CreatePipe(&startup.hStdInput, &enter_write_end, &inherit, 0)) return 2;
    SetHandleInformation(enter_write_end, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = inheritable_output(output);
    startup.hStdError =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, NULL);
    flags = 0; /* shares this console */
  } else if (wcscmp(mode, L"detached-copies") == 0) {
    static const DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE copies[3];
    /* Its window drawn later than the program's would lie over it and take
     * the clicks meant for that. */
    if (!own_console_window(NULL)) return 2;
    for (int i = 0; i < 3; ++i)
      if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(standard[i]), GetCurrentProcess(),
                           &copies[i], 0, TRUE, DUPLICATE_SAME_ACCESS))
        return 2;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = copies[0];
    startup.hStdOutput = copies[1];
    startup.hStdError = copies[2];
    flags = DETACHED_PROCESS;
  } else if (wcscmp(mode, L"visible-unusable") == 0 || wcscmp(mode, L"visible-output") == 0) {
    /* The program must find the window there when it starts. */
    if (!own_console_window(L"visible-starter")) return 2;
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (wcscmp(mode, L"visible-unusable") == 0)
      startup.hStdInput = startup.hStdOutput = startup.hStdError = INVALID_HANDLE_VALUE;
    else if (output)
      startup.hStdOutput = inheritable_output(output);
    flags = 0; /* shares this console */
  } else if ((wcscmp(mode, L"nowait-input") == 0 || wcscmp(mode, L"nowait-output") == 0) &&
             output) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    if (!CreatePipe(&startup.hStdInput, &enter_write_end, &inherit, 0)) return 2;
    SetHandleInformation(enter_write_end, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (wcscmp(mode, L"nowait-input") == 0) {
      enter_delay = 3000;
      make_nowait(startup.hStdInput);
      startup.hStdOutput = inheritable_output(output);
    } else {
      enter_delay = 0;
      if (!CreatePipe(&output_read_end, &startup.hStdOutput, &inherit, 64)) return 2;
      SetHandleInformation(output_read_end, HANDLE_FLAG_INHERIT, 0);
      make_nowait(startup.hStdOutput);
      output_copy = CreateFileW(output, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    }
  } else if (wcscmp(mode, L"no-window") != 0) {
    return 2;
  }
  return start(NULL, argv[2], flags, &startup, argv[1]);
}
