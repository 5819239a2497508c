#ifndef DUVO_PLATFORM_LOWER_CASE_H_
#define DUVO_PLATFORM_LOWER_CASE_H_

#include <string>

namespace duvo {

// The text with every letter lowered by Unicode's rules, in every alphabet
// and whatever locale the process runs in.
std::wstring LowerCase(std::wstring text);

}  // namespace duvo

#endif  // DUVO_PLATFORM_LOWER_CASE_H_
