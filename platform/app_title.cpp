#include <cwctype>
#include <string>

#include "platform/app_title.h"

namespace duvo {

std::wstring ApplicationTitle(const std::wstring& executable_path) {
  const std::size_t slash = executable_path.find_last_of(L"/\\");
  std::wstring title =
      slash == std::wstring::npos ? executable_path : executable_path.substr(slash + 1);
  title = title.substr(0, title.find(L'.'));
  for (std::size_t i = 1; i < title.size(); ++i)
    title[i] = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(title[i])));
  return title;
}

}  // namespace duvo
