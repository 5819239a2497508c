#include <string.h>

#include "platform/failure.h"
#include "platform/text.h"

namespace duvo {

std::wstring SystemErrorText(int error_code) {
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(error_code, buffer, sizeof buffer);
  return FromUtf8(text);
}

}  // namespace duvo
