#ifndef DUVO_NETADDR_GET_IP_H_
#define DUVO_NETADDR_GET_IP_H_

#include <string>

namespace duvo {

// This machine's LAN IPv4 address in dotted decimal, read afresh from the
// system: the first usable IPv4 address of the first adapter, in the system's
// order, that is neither loopback nor receive-only. Empty text when there is
// none. Throws Failure when the adapters cannot be listed.
std::wstring GetIP();

}  // namespace duvo

#endif  // DUVO_NETADDR_GET_IP_H_
