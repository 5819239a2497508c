#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platform/process.h"

namespace duvo {
namespace {

// A bare name would go through the program search order, which looks in the
// launcher's own folder before the current one: a stray copy lying beside
// the launcher would run instead of the file that was checked. A name with a
// folder part is only ever looked for in that folder.
std::wstring InCurrentFolder(const std::wstring& file) {
  if (file.find_first_of(L"\\/:") != std::wstring::npos) return file;
  return L".\\" + file;
}

}  // namespace

void StartProcess(const ProcessStart& request) {
  const std::wstring file = InCurrentFolder(request.file);
  ShellExecuteW(nullptr, request.operation.c_str(), file.c_str(),
                request.parameters.empty() ? nullptr : request.parameters.c_str(),
                request.directory.c_str(), static_cast<int>(request.show));
}

}  // namespace duvo
