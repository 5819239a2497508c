// Order matters: winsock2.h before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

#include <string>
#include <type_traits>

#include "netaddr/socket_stack.h"
#include "netaddr/socket_stack_win32.h"
#include "platform/failure.h"
#include "platform/system_library_win32.h"

namespace duvo {
namespace {

// The types come from the system's own declarations, so that the calling
// convention is right on 32-bit Windows, where a wrong one corrupts the
// stack.
using GetAdaptersAddressesFn = decltype(&::GetAdaptersAddresses);
using GetAdaptersInfoFn = decltype(&::GetAdaptersInfo);
using GetUniDirectionalAdapterInfoFn = decltype(&::GetUniDirectionalAdapterInfo);
using WSAStartupFn = decltype(&::WSAStartup);
static_assert(std::is_same_v<GetAdaptersAddressesFn,
                             ULONG(WINAPI*)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG)>);
static_assert(std::is_same_v<GetAdaptersInfoFn, ULONG(WINAPI*)(PIP_ADAPTER_INFO, PULONG)>);
static_assert(std::is_same_v<GetUniDirectionalAdapterInfoFn,
                             DWORD(WINAPI*)(PIP_UNIDIRECTIONAL_ADAPTER_ADDRESS, PULONG)>);
static_assert(std::is_same_v<WSAStartupFn, int(WINAPI*)(WORD, LPWSADATA)>);

template <typename Function>
Function Lookup(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name)));
}

}  // namespace

IpHelperFunctions LoadIpHelper(const LoaderFunctions& loader, const wchar_t* library_name) {
  unsigned long error = 0;
  void* const library = LoadSystemLibrary(loader, library_name, &error);
  const auto addresses = Lookup<GetAdaptersAddressesFn>(library, "GetAdaptersAddresses");
  const auto info = Lookup<GetAdaptersInfoFn>(library, "GetAdaptersInfo");
  const auto unidirectional =
      Lookup<GetUniDirectionalAdapterInfoFn>(library, "GetUniDirectionalAdapterInfo");
  IpHelperFunctions functions;
  functions.get_adapters_addresses = [addresses](unsigned long family, unsigned long flags,
                                                 void* buffer, unsigned long* size) {
    return addresses
               ? addresses(family, flags, nullptr, static_cast<PIP_ADAPTER_ADDRESSES>(buffer), size)
               : ERROR_NOT_SUPPORTED;
  };
  functions.get_adapters_info = [info](void* buffer, unsigned long* size) {
    return info ? info(static_cast<PIP_ADAPTER_INFO>(buffer), size) : ERROR_NOT_SUPPORTED;
  };
  functions.get_unidirectional_adapter_info = [unidirectional](void* buffer, unsigned long* size) {
    return unidirectional
               ? unidirectional(static_cast<PIP_UNIDIRECTIONAL_ADAPTER_ADDRESS>(buffer), size)
               : ERROR_NOT_SUPPORTED;
  };
  return functions;
}

const IpHelperFunctions& SystemIpHelperFunctions() {
  static const IpHelperFunctions functions = LoadIpHelper(SystemLoaderFunctions(), L"iphlpapi.dll");
  return functions;
}

void StartSocketLibrary(const LoaderFunctions& loader, const wchar_t* library_name) {
  const std::wstring name = library_name;
  unsigned long error = 0;
  void* const library = LoadSystemLibrary(loader, library_name, &error);
  if (library == nullptr)
    throw SystemFailure(FailureKind::kSocketStack, L"LoadLibraryExW(" + name + L")",
                        static_cast<int>(error));
  const auto startup = Lookup<WSAStartupFn>(library, "WSAStartup");
  if (startup == nullptr)
    throw SystemFailure(FailureKind::kSocketStack, L"GetProcAddress(" + name + L", WSAStartup)",
                        static_cast<int>(GetLastError()));
  WSADATA data;
  // WSAStartup answers with its error code rather than through GetLastError.
  if (const int error_code = startup(MAKEWORD(2, 2), &data))
    throw SystemFailure(FailureKind::kSocketStack, L"WSAStartup(" + name + L", 2.2)", error_code);
}

void StartSocketLibrary() { StartSocketLibrary(SystemLoaderFunctions(), L"WS2_32.DLL"); }

LocalAddressList ListSystemAdapters() { return ListAdapterAddresses(SystemIpHelperFunctions()); }

}  // namespace duvo
