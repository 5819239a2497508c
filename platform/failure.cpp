#include "platform/failure.h"

#include <utility>

#include "platform/text.h"

namespace duvo {

const wchar_t* FailureKindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::kConsole:
      return L"ConsoleError";
    case FailureKind::kSystem:
      return L"SystemError";
    case FailureKind::kSocketStack:
      return L"SocketStackError";
    case FailureKind::kNetlinkReply:
      return L"NetlinkReplyError";
  }
  return L"Error";
}

Failure::Failure(FailureKind kind, std::wstring message, int system_code)
    : kind_(kind),
      message_(std::move(message)),
      system_code_(system_code),
      narrow_(ToUtf8(type_name() + L": " + message_)) {}

const char* Failure::what() const noexcept { return narrow_.c_str(); }

Failure SystemFailure(FailureKind kind, const std::wstring& call, int error_code) {
  return Failure(kind, call + L": " + SystemErrorText(error_code), error_code);
}

}  // namespace duvo
