#include <string>

#include "platform/app_title.h"
#include "platform/lower_case.h"

namespace duvo {

std::wstring ApplicationTitle(const std::wstring& executable_path) {
  const std::size_t slash = executable_path.find_last_of(L"/\\");
  std::wstring title =
      slash == std::wstring::npos ? executable_path : executable_path.substr(slash + 1);
  title = title.substr(0, title.find(L'.'));
  if (title.size() > 1) title = title.substr(0, 1) + LowerCase(title.substr(1));
  return title;
}

}  // namespace duvo
