#include "launcher/fake_platform.h"

#include "platform/failure.h"

namespace duvo {

void FakePlatform::SetTextAttribute(TextAttribute attribute) {
  events.push_back(L"attribute " + std::to_wstring(static_cast<int>(attribute)));
}

void FakePlatform::WriteLine(const std::wstring& text) {
  const int index = writes_++;
  const bool fails = first_failing_write >= 0 && index >= first_failing_write &&
                     (!later_writes_succeed || index == first_failing_write);
  if (fails)
    throw Failure(FailureKind::kConsole, L"write(standard output): No space left on device");
  events.push_back(L"line " + text);
}

void FakePlatform::ReadLine() {
  if (read_fails)
    throw Failure(FailureKind::kConsole, L"read(standard input): Bad file descriptor");
  events.push_back(L"read");
}

bool FakePlatform::FileExists(const std::wstring& name) {
  events.push_back(L"exists " + name);
  return present_files.count(name) > 0;
}

void FakePlatform::ShowMessage(const std::wstring& text) { events.push_back(L"message " + text); }

void FakePlatform::StartProcess(const ProcessStart& request) {
  events.push_back(L"start " + request.operation + L"|" + request.file + L"|" + request.parameters +
                   L"|" + request.directory + L"|" +
                   std::to_wstring(static_cast<int>(request.show)));
}

void FakePlatform::WriteErrorLine(std::wstring_view text) noexcept {
  events.push_back(L"error " + std::wstring(text));
}

std::vector<std::wstring> FakePlatform::EventsStartingWith(const std::wstring& prefix) const {
  std::vector<std::wstring> matching;
  for (const std::wstring& event : events)
    if (event.compare(0, prefix.size(), prefix) == 0) matching.push_back(event);
  return matching;
}

}  // namespace duvo
