#ifndef DUVO_PLATFORM_CONSOLE_H_
#define DUVO_PLATFORM_CONSOLE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace duvo {

// Windows console attribute words: bit 0 blue, 1 green, 2 red, 3 intensity.
enum class TextAttribute : std::uint16_t {
  kLightGrey = 7,
  kBrightGreen = 10,
};

// From here on, a C++ exception that nothing can catch (one that could not
// even be made, for want of memory) ends the process with kFatalErrorLine on
// standard error and exit code 1, not with an abort.
void InstallFatalErrorHandler();

// Readies standard handles so that a closed one fails loudly instead of being
// reused by the next file or socket the process opens.
void PrepareStandardHandles();

void SetOutputAttribute(TextAttribute attribute);
void WriteOutputLine(const std::wstring& text);
void ReadAndDiscardInputLine();
void WriteErrorOutputLine(std::wstring_view text) noexcept;

}  // namespace duvo

#endif  // DUVO_PLATFORM_CONSOLE_H_
