#include <windows.h>

#include <exception>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/line_reader.h"
#include "platform/standard_handles.h"
#include "platform/text.h"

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

// A pipe that another program left non-blocking (PIPE_NOWAIT) answers
// "not now": a read with ERROR_NO_DATA, a write with nothing taken (a
// blocking pipe does neither). Not ready is not failed: the call is made
// again after this many milliseconds, as a stream left non-blocking is
// waited for on POSIX. No handle of an anonymous pipe can be waited on.
constexpr DWORD kNotReadyMs = 50;

bool IsPipe(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_PIPE; }

// Calls write(data + done, count, &written) until all of data is written;
// returns 0 or the system error code.
template <typename Char, typename Write>
DWORD WriteAllWith(Write write, const std::basic_string<Char>& data, bool pipe) {
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD written = 0;
    if (!write(data.data() + done, static_cast<DWORD>(data.size() - done), &written))
      return GetLastError();
    if (written == 0 && pipe) {
      Sleep(kNotReadyMs);
      continue;
    }
    if (written == 0) return ERROR_WRITE_FAULT;
    done += written;
  }
  return 0;
}

struct WriteOutcome {
  DWORD error = 0;            // 0, or the system error code
  const wchar_t* call = L"";  // the call that failed
};

// Writes text and CR LF to the handle.
WriteOutcome WriteLineTo(HANDLE handle, const std::wstring& text) {
  const std::wstring line = text + L"\r\n";
  if (IsConsole(handle)) {
    // The console takes wide text, so messages in any language show as they are.
    return {WriteAllWith(
                [handle](const wchar_t* data, DWORD count, DWORD* written) {
                  return WriteConsoleW(handle, data, count, written, nullptr);
                },
                line, false),
            L"WriteConsoleW"};
  }
  return {WriteAllWith(
              [handle](const char* data, DWORD count, DWORD* written) {
                return WriteFile(handle, data, count, written, nullptr);
              },
              ToAnsi(line), IsPipe(handle)),
          L"WriteFile"};
}

// The console gives Enter as CR LF with line input on, and as a lone CR
// when a client that shared the console switched line input off and left
// it so: either ends the line.
void DiscardConsoleLine(HANDLE handle) {
  DiscardCharacterLine([handle](wchar_t* buffer, std::size_t capacity) -> std::size_t {
    DWORD read = 0;
    if (!ReadConsoleW(handle, buffer, static_cast<DWORD>(capacity), &read, nullptr))
      throw SystemFailure(FailureKind::kConsole, L"ReadConsoleW(standard input)",
                          static_cast<int>(GetLastError()));
    return read;
  });
}

// One line and no more: what was read past it is given back where the
// input is a disk file, for the next reader of the same handle, as a shell's
// read does. UTF-16 input (with its byte-order mark) ends at its own line
// end, and is given back from after all of it.
void DiscardFileLine(HANDLE handle) {
  const bool pipe = IsPipe(handle);
  const DiscardedLine line = DiscardByteLine([handle, pipe](char* buffer, std::size_t capacity) {
    for (;;) {
      DWORD read = 0;
      if (ReadFile(handle, buffer, static_cast<DWORD>(capacity), &read, nullptr))
        return static_cast<std::size_t>(read);
      const DWORD error = GetLastError();
      // The writer of a pipe has gone: that is the end of input.
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return std::size_t{0};
      if (error == ERROR_NO_DATA && pipe) {
        Sleep(kNotReadyMs);
        continue;
      }
      throw SystemFailure(FailureKind::kConsole, L"ReadFile(standard input)",
                          static_cast<int>(error));
    }
  });
  if (line.read_past > 0 && GetFileType(handle) == FILE_TYPE_DISK) {
    LARGE_INTEGER back;
    back.QuadPart = -static_cast<LONGLONG>(line.read_past);
    SetFilePointerEx(handle, back, nullptr, FILE_CURRENT);
  }
}

bool IsUsable(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         (GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR);
}

void WriteAsciiErrorLine(std::wstring_view text) noexcept {
  WriteAsciiLine(text, "\r\n", [](const char* data, std::size_t size) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), data, static_cast<DWORD>(size), &written, nullptr);
  });
}

[[noreturn]] void EndWithFatalLine() noexcept {
  WriteAsciiErrorLine(kFatalErrorLine);
  ExitProcess(1);
}

// Of a character device that is no console of ours: whether it refuses
// every use. A caller's own console handles, copied to a start that is
// detached from that console, still say "character device" but refuse
// every read and write, so a run left with them would be seen by nobody;
// a device the caller chose (NUL, a serial port) takes them. A read or
// write of no bytes tells the two apart and moves nothing.
bool RefusesUse(HANDLE handle, DWORD which) {
  char none = 0;
  DWORD done = 0;
  const BOOL used = which == STD_INPUT_HANDLE ? ReadFile(handle, &none, 0, &done, nullptr)
                                              : WriteFile(handle, &none, 0, &done, nullptr);
  return !used && GetLastError() == ERROR_INVALID_HANDLE;
}

HandleKind KindOf(HANDLE handle, DWORD which) {
  if (!IsUsable(handle)) return HandleKind::kUnusable;
  if (IsConsole(handle)) return HandleKind::kUnseenConsole;
  if (GetFileType(handle) == FILE_TYPE_CHAR && RefusesUse(handle, which))
    return HandleKind::kUnusable;
  return HandleKind::kRedirected;
}

// The new console's own input or screen. Never closed: the process's
// standard handles live as long as it does.
HANDLE OpenConsoleHandle(DWORD which) {
  return CreateFileW(which == STD_INPUT_HANDLE ? L"CONIN$" : L"CONOUT$",
                     GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

}  // namespace

void InstallFatalErrorHandler() { std::set_terminate(EndWithFatalLine); }

// Windows never hands a closed standard handle's number to a new file, so
// there is nothing to guard against. But a launcher that nobody can see
// would wait for an Enter nobody can give, and one given no input or output
// on a console it shares could not wait at all: the rule of
// standard_handles.h decides whether it makes a console of its own
// (FreeConsole first: a process may still be attached to a console without
// a window when no handle shows it, and AllocConsole would fail), and which
// handles are opened on the console it then has. AllocConsole itself
// leaves alone the handles a caller set, usable or not.
void PrepareStandardHandles() {
  constexpr DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE handles[3];
  HandleKind kinds[3];
  for (int i = 0; i < 3; ++i) {
    handles[i] = GetStdHandle(kStandard[i]);
    kinds[i] = KindOf(handles[i], kStandard[i]);
  }
  const HandlePlan plan = PlanStandardHandles(kinds, GetConsoleWindow() != nullptr);
  if (plan.own_console) {
    FreeConsole();
    if (!AllocConsole()) return;
  }
  for (int i = 0; i < 3; ++i) {
    if (plan.reopen[i])
      SetStdHandle(kStandard[i], OpenConsoleHandle(kStandard[i]));
    else if (plan.own_console)
      SetStdHandle(kStandard[i], handles[i]);
  }
}

void SetOutputAttribute(TextAttribute attribute) {
  SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), static_cast<WORD>(attribute));
}

void WriteOutputLine(const std::wstring& text) {
  const WriteOutcome outcome = WriteLineTo(GetStdHandle(STD_OUTPUT_HANDLE), PrintableText(text));
  if (outcome.error != 0)
    throw SystemFailure(FailureKind::kConsole, std::wstring(outcome.call) + L"(standard output)",
                        static_cast<int>(outcome.error));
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
    WriteLineTo(GetStdHandle(STD_ERROR_HANDLE), PrintableText(text));
  } catch (...) {
    WriteAsciiErrorLine(text);
  }
}

}  // namespace duvo
