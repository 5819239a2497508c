#ifndef DUVO_NETADDR_IP_HELPER_WIN32_H_
#define DUVO_NETADDR_IP_HELPER_WIN32_H_

// Windows only: the adapter listing over the IP Helper functions, with the
// functions passed in so that tests can answer with made-up adapters and
// error codes.

#include <functional>

#include "netaddr/socket_stack.h"
#include "platform/system_library_win32.h"

namespace duvo {

// Each has the shape and the error codes of its IP Helper namesake; the
// buffer is untyped so that this header stays free of <windows.h>.
struct IpHelperFunctions {
  std::function<unsigned long(unsigned long family, unsigned long flags, void* buffer,
                              unsigned long* size)>
      get_adapters_addresses;
  std::function<unsigned long(void* buffer, unsigned long* size)> get_adapters_info;
  std::function<unsigned long(void* buffer, unsigned long* size)> get_unidirectional_adapter_info;
};

// The local address list: GetAdaptersAddresses, or GetAdaptersInfo where the
// system has no GetAdaptersAddresses. Throws Failure ("SystemError") on an
// unexpected error code.
LocalAddressList ListAdapterAddresses(const IpHelperFunctions& functions);

// The IP Helper functions of the named DLL, loaded from the system folder
// only; a function that it lacks, or all of them when the DLL cannot be
// loaded, answer ERROR_NOT_SUPPORTED (50).
IpHelperFunctions LoadIpHelper(const LoaderFunctions& loader, const wchar_t* library_name);

// Those of the system's own iphlpapi.dll, loaded on first use.
const IpHelperFunctions& SystemIpHelperFunctions();

// Starts Winsock 2.2 from the named DLL in the system folder; throws a
// "SocketStackError" Failure that names the library when it cannot.
void StartSocketLibrary(const LoaderFunctions& loader, const wchar_t* library_name);

}  // namespace duvo

#endif  // DUVO_NETADDR_IP_HELPER_WIN32_H_
