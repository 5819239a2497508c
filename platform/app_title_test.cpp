#include "platform/app_title.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace duvo {
namespace {

// Compared as UTF-8, so that a failure shows the letters rather than codes.
TEST(ApplicationTitleTest, IsTheNameBeforeItsFirstDotWithTheRestLowered) {
  const struct {
    const wchar_t* path;
    const wchar_t* title;
  } cases[] = {
      {L"/opt/duvo/duvo-portmapper", L"duvo-portmapper"},
      {L"C:\\Games\\DUVO\\DUVO.PortMapper.exe", L"Duvo"},
      {L"PortMapper.exe", L"Portmapper"},
      // Never empty: leading dots are no part of the name, and no name at
      // all gives the program's own.
      {L"", L"duvo-portmapper"},
      {L"/games/...", L"duvo-portmapper"},
      {L"/opt/duvo/.duvo-portmapper", L"duvo-portmapper"},
      {L"./.DUVO.PortMapper.exe", L"Duvo"},
      {L"C:\\Games\\.exe", L"exe"},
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
    EXPECT_EQ(ToUtf8(ApplicationTitle(c.path)), ToUtf8(c.title)) << ToUtf8(c.path);
}

}  // namespace
}  // namespace duvo
