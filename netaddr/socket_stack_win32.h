#ifndef DUVO_NETADDR_SOCKET_STACK_WIN32_H_
#define DUVO_NETADDR_SOCKET_STACK_WIN32_H_

// Windows only: the socket stack's DLLs, loaded from the system folder with
// the loader passed in, so that tests can name a DLL that lacks a function
// or cannot be loaded at all.

#include "netaddr/adapter_list_win32.h"
#include "platform/system_library_win32.h"

namespace duvo {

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

#endif  // DUVO_NETADDR_SOCKET_STACK_WIN32_H_
