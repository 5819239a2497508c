#include <string>

#include "platform/app_title.h"
#include "platform/lower_case.h"

namespace duvo {

std::wstring ApplicationTitle(const std::wstring& executable_path) {
  const std::size_t slash = executable_path.find_last_of(L"/\\");
  std::wstring name =
      slash == std::wstring::npos ? executable_path : executable_path.substr(slash + 1);
  // A leading dot hides a file on POSIX: it is no part of the name.
  const std::size_t start = name.find_first_not_of(L'.');
  name = start == std::wstring::npos ? L"" : name.substr(start);
  std::wstring title = name.substr(0, name.find(L'.'));
  if (title.empty()) return kProgramName;
  if (title.size() > 1) title = title.substr(0, 1) + LowerCase(title.substr(1));
  return title;
}

}  // namespace duvo
