#include "launcher/mapping_requests.h"

#include <utility>

namespace duvo {

MappingRequests::MappingRequests(Platform& platform, AddressLookup get_ip)
    : platform_(platform), get_ip_(std::move(get_ip)) {}

void MappingRequests::BuildMappingParameters(const std::wstring& port, Protocol protocol) {
  const std::wstring address = get_ip_();
  // The port stands twice: the internal port here, the external one on the
  // router, always the same.
  parameters = L" -a " + address + L" " + port + L" " + port +
               (protocol == Protocol::TCP ? L" TCP" : L" UDP");
}

void MappingRequests::StartMappingRequest() {
  platform_.StartProcess({L"open", L"upnp.exe", parameters, L"", ShowCommand::kHide});
}

}  // namespace duvo
