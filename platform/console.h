#ifndef DUVO_PLATFORM_CONSOLE_H_
#define DUVO_PLATFORM_CONSOLE_H_

#include <string>

#include "platform/platform.h"

namespace duvo {

// Readies standard handles so that a closed one fails loudly instead of being
// reused by the next file or socket the process opens.
void PrepareStandardHandles();

void SetOutputAttribute(TextAttribute attribute);
void WriteOutputLine(const std::wstring& text);
void ReadAndDiscardInputLine();
void WriteErrorOutputLine(const std::wstring& text) noexcept;

}  // namespace duvo

#endif  // DUVO_PLATFORM_CONSOLE_H_
