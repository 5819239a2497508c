#include "platform/failure.h"

#include <utility>

#include "platform/text.h"

namespace duvo {

Failure::Failure(std::wstring type_name, std::wstring message)
    : type_name_(std::move(type_name)),
      message_(std::move(message)),
      narrow_(ToUtf8(type_name_ + L": " + message_)) {}

const char* Failure::what() const noexcept { return narrow_.c_str(); }

Failure SystemFailure(const std::wstring& type_name, const std::wstring& call, int error_code) {
  return Failure(type_name, call + L": " + SystemErrorText(error_code));
}

}  // namespace duvo
