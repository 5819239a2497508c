#include <windows.h>

#include <string>

#include "platform/console.h"
#include "platform/failure.h"

namespace duvo {
namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return GetConsoleMode(handle, &mode) != 0;
}

// Text for a file or pipe: the system's ANSI code page, as Windows programs
// have always written it.
std::string ToAnsi(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

// Calls write(data + done, count, &written) until all of data is written;
// returns 0 or the system error code.
template <typename Char, typename Write>
DWORD WriteAllWith(Write write, const std::basic_string<Char>& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD written = 0;
    if (!write(data.data() + done, static_cast<DWORD>(data.size() - done), &written))
      return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    done += written;
  }
  return 0;
}

// Writes text and CR LF to the handle; returns 0 or the system error code.
DWORD WriteLineTo(HANDLE handle, const std::wstring& text) {
  const std::wstring line = text + L"\r\n";
  if (IsConsole(handle)) {
    // The console takes wide text, so messages in any language show as they are.
    return WriteAllWith(
        [handle](const wchar_t* data, DWORD count, DWORD* written) {
          return WriteConsoleW(handle, data, count, written, nullptr);
        },
        line);
  }
  return WriteAllWith(
      [handle](const char* data, DWORD count, DWORD* written) {
        return WriteFile(handle, data, count, written, nullptr);
      },
      ToAnsi(line));
}

// Reads one line from the console and drops it, a chunk at a time.
void DiscardConsoleLine(HANDLE handle) {
  wchar_t buffer[256];
  for (;;) {
    DWORD read = 0;
    if (!ReadConsoleW(handle, buffer, 256, &read, nullptr))
      throw SystemFailure(L"ConsoleError", L"ReadConsoleW(standard input)",
                          static_cast<int>(GetLastError()));
    if (read == 0) return;
    for (DWORD i = 0; i < read; ++i)
      if (buffer[i] == L'\n') return;
  }
}

void DiscardFileLine(HANDLE handle) {
  char buffer[4096];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &read, nullptr)) {
      const DWORD error = GetLastError();
      // The writer of a pipe has gone: that is the end of input.
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return;
      throw SystemFailure(L"ConsoleError", L"ReadFile(standard input)", static_cast<int>(error));
    }
    if (read == 0) return;
    for (DWORD i = 0; i < read; ++i)
      if (buffer[i] == '\n') return;
  }
}

}  // namespace

// Windows never hands a closed standard handle's number to a new file, so
// there is nothing to guard against here.
void PrepareStandardHandles() {}

void SetOutputAttribute(TextAttribute attribute) {
  SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), static_cast<WORD>(attribute));
}

void WriteOutputLine(const std::wstring& text) {
  if (const DWORD error = WriteLineTo(GetStdHandle(STD_OUTPUT_HANDLE), text))
    throw SystemFailure(L"ConsoleError", L"WriteFile(standard output)", static_cast<int>(error));
}

void ReadAndDiscardInputLine() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (IsConsole(input)) {
    DiscardConsoleLine(input);
  } else {
    DiscardFileLine(input);
  }
}

void WriteErrorOutputLine(std::wstring_view text) noexcept {
  try {
    WriteLineTo(GetStdHandle(STD_ERROR_HANDLE), text);
  } catch (...) {
    // Out of memory while converting: there is nothing left to tell anyone.
  }
}

}  // namespace duvo
