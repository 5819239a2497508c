#ifndef DUVO_PLATFORM_PLATFORM_H_
#define DUVO_PLATFORM_PLATFORM_H_

#include <cstdint>
#include <string>

namespace duvo {

// Windows console attribute words: bit 0 blue, 1 green, 2 red, 3 intensity.
enum class TextAttribute : std::uint16_t {
  kLightGrey = 7,
  kBrightGreen = 10,
};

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

// The operating-system operations of the launch sequence, so that a whole
// run can be played on FakePlatform. The address lookup and the process's
// own set-up are not here: they have seams of their own. The real platform
// is made by CreateSystemPlatform() (system_platform.h).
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

#endif  // DUVO_PLATFORM_PLATFORM_H_
