#ifndef DUVO_NETADDR_ADAPTER_LIST_WIN32_H_
#define DUVO_NETADDR_ADAPTER_LIST_WIN32_H_

// Windows only: the rules of the adapter listing over the IP Helper
// functions, with the functions passed in so that tests can answer with
// made-up adapters and error codes. Loading them is socket_stack_win32's.

#include <functional>

#include "netaddr/socket_stack.h"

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

}  // namespace duvo

#endif  // DUVO_NETADDR_ADAPTER_LIST_WIN32_H_
