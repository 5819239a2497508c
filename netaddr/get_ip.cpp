#include "netaddr/get_ip.h"

#include "netaddr/socket_stack.h"

namespace duvo {

std::wstring GetIP() {
  StackUsage usage;
  return SocketStack::Current().LocalAddress();
}

}  // namespace duvo
