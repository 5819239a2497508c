#ifndef DUVO_PLATFORM_FAILURE_H_
#define DUVO_PLATFORM_FAILURE_H_

#include <exception>
#include <string>

namespace duvo {

// What went wrong, by kind; each is reported under its own name.
enum class FailureKind {
  kConsole,       // "ConsoleError": standard output or input
  kSystem,        // "SystemError": an operating-system call
  kSocketStack,   // "SocketStackError": the socket library would not start
  kNetlinkReply,  // "NetlinkReplyError": the kernel's answer made no sense
};

// The name of a kind as the failure line shows it.
const wchar_t* FailureKindName(FailureKind kind);

// The one kind of error the launcher reports: what went wrong and why, in
// wide text so that system messages in any language survive to the console,
// and the system's error code where a system call failed (0 otherwise).
class Failure : public std::exception {
 public:
  Failure(FailureKind kind, std::wstring message, int system_code = 0);

  FailureKind kind() const { return kind_; }
  std::wstring type_name() const { return FailureKindName(kind_); }
  const std::wstring& message() const { return message_; }
  int system_code() const { return system_code_; }

  // For the C++ runtime only; the launcher reads type_name() and message().
  const char* what() const noexcept override;

 private:
  FailureKind kind_;
  std::wstring message_;
  int system_code_;
  std::string narrow_;
};

// The last words of a run that cannot go on at all, written to standard
// error. Plain ASCII, so that they can be written without memory.
inline constexpr wchar_t kOutOfMemoryLine[] = L"OutOfMemory: not enough memory to go on";
inline constexpr wchar_t kUnexpectedErrorLine[] = L"InternalError: an unexpected C++ exception";
inline constexpr wchar_t kFatalErrorLine[] =
    L"FatalError: the run could not go on, and there was no memory left to say why";

// The failure of an operating-system call: "call: system message", carrying
// the code.
Failure SystemFailure(FailureKind kind, const std::wstring& call, int error_code);

// The system's own text for an error code (strerror on POSIX,
// FormatMessageW on Windows).
std::wstring SystemErrorText(int error_code);

}  // namespace duvo

#endif  // DUVO_PLATFORM_FAILURE_H_
