#ifndef DUVO_PLATFORM_PROCESS_H_
#define DUVO_PLATFORM_PROCESS_H_

#include <string>

namespace duvo {

// Windows show-window values for a started program.
enum class ShowCommand : int {
  kHide = 0,  // SW_HIDE
  kShow = 5,  // SW_SHOW
};

// What the Windows shell is asked to start; the same fields on every system
// so that tests can check exactly what would reach ShellExecuteW.
struct ProcessStart {
  std::wstring operation;   // "open"
  std::wstring file;        // a bare name, resolved against the current directory
  std::wstring parameters;  // one command-line text, split the Windows way
  std::wstring directory;   // empty: the current directory
  ShowCommand show = ShowCommand::kShow;
};

// Starts the program and returns without waiting; a start that fails goes
// unreported, as the shell's would.
void StartProcess(const ProcessStart& request);

}  // namespace duvo

#endif  // DUVO_PLATFORM_PROCESS_H_
