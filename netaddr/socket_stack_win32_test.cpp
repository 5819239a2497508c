#include "netaddr/socket_stack_win32.h"

#include <gtest/gtest.h>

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
  try {
    StartSocketLibrary(SystemLoaderFunctions(), L"no-such-library.dll");
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.type_name(), L"SocketStackError");
    EXPECT_EQ(failure.message().rfind(L"LoadLibraryExW(no-such-library.dll): ", 0), 0u)
        << failure.message();
  }
  try {
    StartSocketLibrary(SystemLoaderFunctions(), L"kernel32.dll");
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message().rfind(L"GetProcAddress(kernel32.dll, WSAStartup): ", 0), 0u)
        << failure.message();
  }
}

}  // namespace
}  // namespace duvo
