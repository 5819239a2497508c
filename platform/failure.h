#ifndef DUVO_PLATFORM_FAILURE_H_
#define DUVO_PLATFORM_FAILURE_H_

#include <exception>
#include <string>

namespace duvo {

// The one kind of error the launcher reports: it names what went wrong
// ("ConsoleError", "SystemError", ...) and says why, in wide text so that
// system messages in any language survive to the console.
class Failure : public std::exception {
 public:
  Failure(std::wstring type_name, std::wstring message);

  const std::wstring& type_name() const { return type_name_; }
  const std::wstring& message() const { return message_; }

  // For the C++ runtime only; the launcher reads type_name() and message().
  const char* what() const noexcept override;

 private:
  std::wstring type_name_;
  std::wstring message_;
  std::string narrow_;
};

// The last words of a run that cannot go on at all, written to standard
// error. Plain ASCII, so that they can be written without memory.
inline constexpr wchar_t kOutOfMemoryLine[] = L"OutOfMemory: not enough memory to go on";
inline constexpr wchar_t kUnexpectedErrorLine[] = L"InternalError: an unexpected C++ exception";
inline constexpr wchar_t kFatalErrorLine[] =
    L"FatalError: the run could not go on, and there was no memory left to say why";

// "call: system message", as the failure of an operating-system call.
Failure SystemFailure(const std::wstring& type_name, const std::wstring& call, int error_code);

// The system's own text for an error code (strerror on POSIX,
// FormatMessageW on Windows).
std::wstring SystemErrorText(int error_code);

}  // namespace duvo

#endif  // DUVO_PLATFORM_FAILURE_H_
