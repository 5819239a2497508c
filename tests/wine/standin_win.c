/* Stands in for duvo.exe and upnp.exe on Windows: records its command line,
 * working directory and show-window value as one JSON line appended to
 * standin.jsonl in its working directory. A program started through the
 * shell has a hidden console of its own, so a file is the only way to tell. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

static void put_string(wchar_t* out, size_t room, const wchar_t* text) {
  size_t used = wcslen(out);
  if (used + 1 < room) out[used++] = L'"';
  for (; *text && used + 8 < room; ++text) {
    if (*text == L'"' || *text == L'\\') {
      out[used++] = L'\\';
      out[used++] = *text;
    } else if (*text < 0x20) {
      used += (size_t)swprintf(out + used, room - used, L"\\u%04x", (unsigned)*text);
    } else {
      out[used++] = *text;
    }
  }
  if (used + 1 < room) out[used++] = L'"';
  out[used] = L'\0';
}

int wmain(void) {
  static wchar_t line[16384];
  wchar_t cwd[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, cwd);
  /* Which file was started, whatever name it was started by. */
  wchar_t module[MAX_PATH] = L"?";
  GetModuleFileNameW(NULL, module, MAX_PATH);
  STARTUPINFOW startup;
  GetStartupInfoW(&startup);
  const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1;

  wcscpy(line, L"{\"command_line\": ");
  put_string(line, 16384, GetCommandLineW());
  wcscat(line, L", \"cwd\": ");
  put_string(line, 16384, cwd);
  wcscat(line, L", \"exe\": ");
  put_string(line, 16384, module);
  size_t used = wcslen(line);
  swprintf(line + used, 16384 - used, L", \"show\": %d, \"pid\": %lu}\n", show,
           (unsigned long)GetCurrentProcessId());

  static char utf8[65536];
  const int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8, NULL, NULL);
  /* One append at a time: Wine appends by writing at the end it last
   * saw, so two stand-ins started at once could write over each other's
   * line (seen once in a full run on a busy machine). */
  HANDLE turn = CreateMutexW(NULL, FALSE, L"duvo-standin-log");
  if (turn == NULL || WaitForSingleObject(turn, 30000) == WAIT_FAILED) return 2;
  HANDLE log = CreateFileW(L"standin.jsonl", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD written = 0;
  if (log != INVALID_HANDLE_VALUE && size > 1)
    WriteFile(log, utf8, (DWORD)(size - 1), &written, NULL);
  if (log != INVALID_HANDLE_VALUE) CloseHandle(log);
  ReleaseMutex(turn);
  CloseHandle(turn);
  return written == (DWORD)(size - 1) ? 0 : 2;
}
