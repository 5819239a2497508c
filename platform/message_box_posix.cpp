#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/app_title.h"
#include "platform/message_box.h"
#include "platform/stream_posix.h"
#include "platform/text.h"
#include "platform/unique_fd_posix.h"

namespace duvo {
namespace {

constexpr std::size_t kTextWidth = 60;

// Breaks text at blanks into lines of at most kTextWidth characters, so that
// the box keeps its right border; a word longer than a line is cut into
// pieces of a line each.
std::vector<std::wstring> WrapText(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::wstring line;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(L' ', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring word = text.substr(start, end - start);
    if (!line.empty() && line.size() + 1 + word.size() > kTextWidth) {
      lines.push_back(line);
      line.clear();
    }
    for (; word.size() > kTextWidth; word.erase(0, kTextWidth)) {
      if (!line.empty()) lines.push_back(line);
      line = word.substr(0, kTextWidth);
    }
    if (word.size() > 0 && line.size() + 1 + word.size() > kTextWidth) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? L"" : L" ") + word;
    start = end + 1;
  }
  lines.push_back(line);
  return lines;
}

std::wstring Padded(const std::wstring& text, std::size_t width) {
  return text.size() >= width ? text : text + std::wstring(width - text.size(), L' ');
}

std::string DrawBox(const std::wstring& title, const std::wstring& text) {
  const std::wstring rule = L"+" + std::wstring(kTextWidth + 2, L'-') + L"+\n";
  std::wstring box = L"\n" + rule;
  for (const std::wstring& line : WrapText(title))
    box += L"| " + Padded(line, kTextWidth) + L" |\n";
  box += rule;
  for (const std::wstring& line : WrapText(text)) box += L"| " + Padded(line, kTextWidth) + L" |\n";
  const std::wstring ok = L"[ OK ]";
  const std::size_t indent = (kTextWidth - ok.size()) / 2;
  box += L"| " + Padded(L"", kTextWidth) + L" |\n";
  box += L"| " + Padded(std::wstring(indent, L' ') + ok, kTextWidth) + L" |\n" + rule;
  box += L"Press Enter to close this message. ";
  return ToUtf8(box);
}

// The full path of the running executable; without /proc, the name it was
// started by (its argv[0], which the C library keeps), so that a title is
// never empty.
std::wstring OwnExecutablePath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path)
    return FromUtf8(program_invocation_name ? program_invocation_name : "");
  return FromUtf8(std::string(path, static_cast<std::size_t>(n)));
}

}  // namespace

std::wstring MessageBoxTitle() { return ApplicationTitle(OwnExecutablePath()); }

// The box is drawn on the controlling terminal, so standard output keeps
// only the launcher's transcript; without one nobody could dismiss it. The
// title comes from the executable's name, which anyone can choose: it is
// drawn with its control characters replaced.
bool ShowMessageBox(const std::wstring& title, const std::wstring& text) {
  const UniqueFd tty(open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!tty.valid()) return false;
  WriteAll(tty.get(), DrawBox(PrintableText(title), PrintableText(text)));
  // Enter closes the box; so does the end of input or a broken terminal,
  // since nobody could press it then.
  ReadAndDiscardLine(tty.get());
  return true;
}

}  // namespace duvo
