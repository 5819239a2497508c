#ifndef DUVO_LAUNCHER_PLATFORM_H_
#define DUVO_LAUNCHER_PLATFORM_H_

#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/process.h"

namespace duvo {

// The operating-system operations of the launch sequence, so that a whole
// run can be played on FakePlatform. The address lookup is not here: it has
// a seam of its own (netaddr/get_ip.h). The real platform, made by
// CreateSystemPlatform() (system_platform.h), also readies the process.
class Platform {
 public:
  virtual ~Platform() = default;

  // Results are not examined: a console that cannot change colour still works.
  virtual void SetTextAttribute(TextAttribute attribute) = 0;
  // Writes text and a line break on standard output; throws Failure.
  virtual void WriteLine(const std::wstring& text) = 0;
  // Reads one line of standard input and discards it; end of input returns
  // at once. Throws Failure on a read error.
  virtual void ReadLine() = 0;
  // Whether a file (not a directory) of this name exists; links count when
  // their target can be opened for reading.
  virtual bool FileExists(const std::wstring& name) = 0;
  // A modal box with the text and an OK button; returns once dismissed.
  virtual void ShowMessage(const std::wstring& text) = 0;
  // Starts a program without waiting for it; a failed start goes unreported.
  virtual void StartProcess(const ProcessStart& request) = 0;
  // The last word when even standard output has failed: best effort, never
  // throws.
  virtual void WriteErrorLine(std::wstring_view text) noexcept = 0;
};

}  // namespace duvo

#endif  // DUVO_LAUNCHER_PLATFORM_H_
