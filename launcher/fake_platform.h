#ifndef DUVO_LAUNCHER_FAKE_PLATFORM_H_
#define DUVO_LAUNCHER_FAKE_PLATFORM_H_

#include <set>
#include <string>
#include <vector>

#include "launcher/platform.h"

namespace duvo {

// A platform that records every call as one readable event and fails where a
// test tells it to.
//   "attribute 10", "line <text>", "read", "exists <name>",
//   "message <text>", "start <operation>|<file>|<parameters>|<directory>|<show>",
//   "error <text>"
class FakePlatform : public Platform {
 public:
  std::vector<std::wstring> events;
  std::set<std::wstring> present_files;
  // WriteLine calls are counted from 0; from this one on, they fail (all of
  // them, or only this one when later_writes_succeed is set).
  int first_failing_write = -1;
  bool later_writes_succeed = false;
  bool read_fails = false;

  void SetTextAttribute(TextAttribute attribute) override;
  void WriteLine(const std::wstring& text) override;
  void ReadLine() override;
  bool FileExists(const std::wstring& name) override;
  void ShowMessage(const std::wstring& text) override;
  void StartProcess(const ProcessStart& request) override;
  void WriteErrorLine(std::wstring_view text) noexcept override;

  // The events that start with prefix, in order.
  std::vector<std::wstring> EventsStartingWith(const std::wstring& prefix) const;

 private:
  int writes_ = 0;
};

}  // namespace duvo

#endif  // DUVO_LAUNCHER_FAKE_PLATFORM_H_
