#include "platform/app_title.h"

#include <gtest/gtest.h>

#include <string>

namespace duvo {
namespace {

std::string Utf8(const std::wstring& text) {
  std::string out;
  for (const wchar_t letter : text) {
    const auto code = static_cast<unsigned long>(letter);
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

TEST(ApplicationTitleTest, IsTheNameBeforeItsFirstDotWithTheRestLowered) {
  const struct {
    const wchar_t* path;
    const wchar_t* title;
  } cases[] = {
      {L"/opt/duvo/duvo-portmapper", L"duvo-portmapper"},
      {L"C:\\Games\\DUVO\\DUVO.PortMapper.exe", L"Duvo"},
      {L"PortMapper.exe", L"Portmapper"},
      {L"", L""},
      {L"X.exe", L"X"},
      // Every alphabet: Latin-1, Greek, Cyrillic, Polish.
      {L"\u00C6\u00D8\u00C5-MAPPER.exe", L"\u00C6\u00F8\u00E5-mapper"},
      {L"\u03A3\u039F\u03A6\u0399\u0391.exe", L"\u03A3\u03BF\u03C6\u03B9\u03B1"},
      {L"\u041F\u041E\u0420\u0422.exe", L"\u041F\u043E\u0440\u0442"},
      {L"\u0141\u00D3D\u0179.exe", L"\u0141\u00F3d\u017A"},
      // The first character stays as it is, whatever it is.
      {L"7ZIP-DUVO.exe", L"7zip-duvo"},
      {L"duVO-PortMapper.exe", L"duvo-portmapper"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utf8(ApplicationTitle(c.path)), Utf8(c.title)) << Utf8(c.path);
}

}  // namespace
}  // namespace duvo
