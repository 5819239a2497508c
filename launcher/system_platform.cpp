#include <memory>

#include "launcher/platform.h"
#include "launcher/system_platform.h"
#include "platform/console.h"
#include "platform/file_exists.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace duvo {
namespace {

class SystemPlatform : public Platform {
 public:
  void SetTextAttribute(TextAttribute attribute) override { SetOutputAttribute(attribute); }
  void WriteLine(const std::wstring& text) override { WriteOutputLine(text); }
  void ReadLine() override { ReadAndDiscardInputLine(); }
  bool FileExists(const std::wstring& name) override { return duvo::FileExists(name); }
  // Where no box can be shown, the player still learns what happened.
  void ShowMessage(const std::wstring& text) override {
    const std::wstring title = MessageBoxTitle();
    if (!ShowMessageBox(title, text)) WriteErrorOutputLine(title + L": " + text);
  }
  void StartProcess(const ProcessStart& request) override { duvo::StartProcess(request); }
  void WriteErrorLine(std::wstring_view text) noexcept override { WriteErrorOutputLine(text); }
};

}  // namespace

std::unique_ptr<Platform> CreateSystemPlatform() {
  InstallFatalErrorHandler();
  PrepareStandardHandles();
  return std::make_unique<SystemPlatform>();
}

}  // namespace duvo
