#include <windows.h>

#include <shellapi.h>

#include "platform/process.h"

namespace duvo {

void StartProcess(const ProcessStart& request) {
  ShellExecuteW(nullptr, request.operation.c_str(), request.file.c_str(),
                request.parameters.empty() ? nullptr : request.parameters.c_str(),
                request.directory.c_str(), static_cast<int>(request.show));
}

}  // namespace duvo
