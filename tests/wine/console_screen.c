/* Reads back what a console shows: attaches to the console of the first
 * process named NAME and writes each row of its screen buffer, up to the
 * last row with text, as "<attribute of its first character> <text>" with
 * trailing blanks dropped, in UTF-8, to OUT.
 *   console_screen.exe NAME OUT
 * Exits 0, or 2 when there is no such process or console. */
#include <windows.h>

#include <stdio.h>
#include <tlhelp32.h>

static DWORD find_process(const wchar_t* name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry;
  ZeroMemory(&entry, sizeof entry);
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
       more = Process32NextW(snapshot, &entry))
    if (lstrcmpiW(entry.szExeFile, name) == 0) found = entry.th32ProcessID;
  CloseHandle(snapshot);
  return found;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  DWORD pid = find_process(argv[1]);
  FreeConsole();
  if (!pid || !AttachConsole(pid)) return 2;
  HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info)) return 2;
  FILE* out = _wfopen(argv[2], L"wb");
  if (!out) return 2;
  const int width = info.dwSize.X;
  wchar_t text[1024];
  WORD attributes[1024];
  char utf8[4096];
  for (SHORT row = 0; row <= info.dwCursorPosition.Y && width <= 1024; ++row) {
    COORD at = {0, row};
    DWORD read = 0;
    ReadConsoleOutputCharacterW(screen, text, (DWORD)width, at, &read);
    ReadConsoleOutputAttribute(screen, attributes, (DWORD)width, at, &read);
    int length = width;
    while (length > 0 && text[length - 1] == L' ') --length;
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, utf8, sizeof utf8, NULL, NULL);
    fprintf(out, "%u ", (unsigned)attributes[0]);
    fwrite(utf8, 1, (size_t)size, out);
    fputc('\n', out);
  }
  fclose(out);
  return 0;
}
