// Order matters: winsock2.h before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <memory>
#include <string>

#include "netaddr/ip_helper.h"
#include "netaddr/socket_stack.h"
#include "platform/failure.h"

namespace duvo {
namespace {

// Only the system folder: the launcher sits in a game folder full of other
// programs' DLLs, and none of them may be loaded into it.
HMODULE LoadSystemLibrary(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

template <typename Function>
Function Lookup(HMODULE library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

using GetAdaptersAddressesFn = ULONG(WINAPI*)(ULONG, ULONG, void*, void*, ULONG*);
using BufferFn = DWORD(WINAPI*)(void*, ULONG*);

IpHelperFunctions LoadIpHelper() {
  const HMODULE library = LoadSystemLibrary(L"iphlpapi.dll");
  const auto addresses = Lookup<GetAdaptersAddressesFn>(library, "GetAdaptersAddresses");
  const auto info = Lookup<BufferFn>(library, "GetAdaptersInfo");
  const auto unidirectional = Lookup<BufferFn>(library, "GetUniDirectionalAdapterInfo");
  IpHelperFunctions functions;
  functions.get_adapters_addresses = [addresses](unsigned long family, unsigned long flags,
                                                 void* buffer, unsigned long* size) {
    return addresses ? addresses(family, flags, nullptr, buffer, size) : ERROR_NOT_SUPPORTED;
  };
  functions.get_adapters_info = [info](void* buffer, unsigned long* size) {
    return info ? info(buffer, size) : ERROR_NOT_SUPPORTED;
  };
  functions.get_unidirectional_adapter_info = [unidirectional](void* buffer, unsigned long* size) {
    return unidirectional ? unidirectional(buffer, size) : ERROR_NOT_SUPPORTED;
  };
  return functions;
}

class IpHelperEnumerator : public AdapterEnumerator {
 public:
  LocalAddressList List() override { return ListAdapterAddresses(SystemIpHelperFunctions()); }
};

}  // namespace

const IpHelperFunctions& SystemIpHelperFunctions() {
  static const IpHelperFunctions functions = LoadIpHelper();
  return functions;
}

void StartSocketLibrary() {
  using WSAStartupFn = int(WINAPI*)(WORD, WSADATA*);
  const HMODULE library = LoadSystemLibrary(L"ws2_32.dll");
  if (library == nullptr)
    throw SystemFailure(L"SocketStackError", L"LoadLibraryExW(WS2_32.DLL)",
                        static_cast<int>(GetLastError()));
  const auto startup = Lookup<WSAStartupFn>(library, "WSAStartup");
  if (startup == nullptr)
    throw SystemFailure(L"SocketStackError", L"GetProcAddress(WS2_32.DLL, WSAStartup)",
                        static_cast<int>(GetLastError()));
  WSADATA data;
  // WSAStartup answers with its error code rather than through GetLastError.
  if (const int error = startup(MAKEWORD(2, 2), &data))
    throw SystemFailure(L"SocketStackError", L"WSAStartup(WS2_32.DLL, 2.2)", error);
}

std::unique_ptr<AdapterEnumerator> CreateSystemAdapterEnumerator() {
  return std::make_unique<IpHelperEnumerator>();
}

}  // namespace duvo
