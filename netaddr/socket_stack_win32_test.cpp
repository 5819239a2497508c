#include "netaddr/socket_stack_win32.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "platform/failure.h"

namespace duvo {
namespace {

TEST(SocketStackWin32Test, MissingIpHelperFunctionsAnswerNotSupported) {
  // kernel32.dll has none of them; a DLL that is not there, nothing at all.
  for (const wchar_t* library : {L"kernel32.dll", L"no-such-library.dll"}) {
    const IpHelperFunctions functions = LoadIpHelper(SystemLoaderFunctions(), library);
    unsigned long size = 0;
    EXPECT_EQ(functions.get_adapters_addresses(0, 0, nullptr, &size), 50u) << library;
    EXPECT_EQ(functions.get_adapters_info(nullptr, &size), 50u) << library;
    EXPECT_EQ(functions.get_unidirectional_adapter_info(nullptr, &size), 50u) << library;
    EXPECT_TRUE(ListAdapterAddresses(functions).empty()) << library;
  }
}

TEST(SocketStackWin32Test, SocketLibraryThatCannotStartIsNamed) {
  const struct {
    const wchar_t* library;
    std::wstring message_start;  // then the system's own words
  } cases[] = {
      {L"no-such-library.dll", L"LoadLibraryExW(no-such-library.dll): "},
      {L"kernel32.dll", L"GetProcAddress(kernel32.dll, WSAStartup): "},
  };
  for (const auto& c : cases) {
    bool failed = false;
    try {
      StartSocketLibrary(SystemLoaderFunctions(), c.library);
    } catch (const Failure& failure) {
      failed = true;
      EXPECT_EQ(failure.type_name(), L"SocketStackError");
      EXPECT_EQ(failure.message().rfind(c.message_start, 0), 0u) << failure.message();
    }
    EXPECT_TRUE(failed) << "no failure for "
                        << std::string(c.library, c.library + wcslen(c.library));
  }
}

}  // namespace
}  // namespace duvo
