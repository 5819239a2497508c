#ifndef DUVO_LAUNCHER_MAPPING_REQUESTS_H_
#define DUVO_LAUNCHER_MAPPING_REQUESTS_H_

#include <functional>
#include <string>

#include "launcher/platform.h"

namespace duvo {

enum class Protocol { TCP, UDP };

// Gives this machine's LAN IPv4 address, or empty text; throws Failure.
using AddressLookup = std::function<std::wstring()>;

// Port-mapping requests handed to the UPnP command-line client "upnp.exe",
// which asks the router on its own; nothing comes back to us.
class MappingRequests {
 public:
  MappingRequests(Platform& platform, AddressLookup get_ip);

  // Sets parameters to " -a <address> <port> <port> <protocol>" with the
  // address looked up now. A failed lookup leaves parameters as they were.
  void BuildMappingParameters(const std::wstring& port, Protocol protocol);
  // Starts "upnp.exe" hidden with the current parameters, without waiting.
  void StartMappingRequest();

  // The parameter text of the request being prepared.
  std::wstring parameters;

 private:
  Platform& platform_;
  AddressLookup get_ip_;
};

}  // namespace duvo

#endif  // DUVO_LAUNCHER_MAPPING_REQUESTS_H_
