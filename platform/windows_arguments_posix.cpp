#include <string>
#include <vector>

#include "platform/windows_arguments_posix.h"

namespace duvo {

std::vector<std::wstring> SplitWindowsParameters(const std::wstring& parameters) {
  std::vector<std::wstring> arguments;
  std::wstring current;
  bool in_argument = false;
  bool quoted = false;
  std::size_t i = 0;
  while (i < parameters.size()) {
    const wchar_t c = parameters[i];
    if (!quoted && (c == L' ' || c == L'\t')) {
      if (in_argument) arguments.push_back(current);
      current.clear();
      in_argument = false;
      ++i;
      continue;
    }
    in_argument = true;
    if (c == L'\\') {
      std::size_t slashes = 0;
      while (i < parameters.size() && parameters[i] == L'\\') ++slashes, ++i;
      if (i < parameters.size() && parameters[i] == L'"') {
        current.append(slashes / 2, L'\\');
        if (slashes % 2 == 1) current += L'"', ++i;
      } else {
        current.append(slashes, L'\\');
      }
    } else if (c == L'"') {
      if (quoted && i + 1 < parameters.size() && parameters[i + 1] == L'"') {
        current += L'"';
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else {
      current += c;
      ++i;
    }
  }
  if (in_argument) arguments.push_back(current);
  return arguments;
}

}  // namespace duvo
