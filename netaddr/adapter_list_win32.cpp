// Order matters: winsock2.h before windows.h, which iphlpapi.h pulls in.
#include <winsock2.h>

#include <ws2ipdef.h>

#include <iphlpapi.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "netaddr/adapter_list_win32.h"
#include "netaddr/address_text.h"
#include "platform/failure.h"

namespace duvo {
namespace {

constexpr unsigned long kSoftwareLoopback = 24;  // IF_TYPE_SOFTWARE_LOOPBACK
constexpr unsigned long kReceiveOnly = 0x08;     // IP_ADAPTER_RECEIVE_ONLY
constexpr int kPreferred = 4;                    // IpDadStatePreferred
// A system that keeps asking for more room is not going to settle.
constexpr int kMaxBufferGrowths = 16;

// Calls ask(buffer, &size) with a buffer grown to the size asked for as long
// as it answers grow_code; returns its last answer. The buffer is made of
// 64-bit words so that the structures built in it are aligned.
template <typename Ask>
unsigned long AskWithGrowingBuffer(Ask ask, unsigned long grow_code,
                                   std::vector<std::uint64_t>* buffer) {
  unsigned long size = 16 * 1024;
  unsigned long code = grow_code;
  for (int attempt = 0; attempt < kMaxBufferGrowths && code == grow_code; ++attempt) {
    // Never below the first size, so that whatever answer comes back fits.
    size = size < 16 * 1024 ? 16 * 1024 : size;
    buffer->assign(size / sizeof(std::uint64_t) + 1, 0);
    code = ask(buffer->data(), &size);
  }
  return code;
}

// Windows XP lays out shorter entries, without the on-link prefix length.
// The adapter entry's Length tells the layouts apart: it is XP's size there
// and larger from Vista on. The unicast entry's cannot: on 32-bit Windows
// XP pads its 44 bytes of fields to 48, and Vista's prefix length sits at
// offset 44, in that padding.
constexpr bool kPointers32 = sizeof(void*) == 4;
static_assert(sizeof(IP_ADAPTER_ADDRESSES_XP) == (kPointers32 ? 144 : 184), "XP adapter entry");
// Windows' own Vista entry is 376 or 448 bytes; these headers end it a few
// fields short. Either way it is longer than XP's.
static_assert(sizeof(IP_ADAPTER_ADDRESSES_LH) > sizeof(IP_ADAPTER_ADDRESSES_XP),
              "Vista adapter entry");
static_assert(sizeof(IP_ADAPTER_UNICAST_ADDRESS_XP) == (kPointers32 ? 48 : 56), "XP unicast entry");
static_assert(sizeof(IP_ADAPTER_UNICAST_ADDRESS_LH) == (kPointers32 ? 48 : 64),
              "Vista unicast entry");
static_assert(offsetof(IP_ADAPTER_UNICAST_ADDRESS_LH, OnLinkPrefixLength) ==
                  (kPointers32 ? 44 : 56),
              "Vista's prefix length");
// What is read of every entry lies inside XP's room.
static_assert(offsetof(IP_ADAPTER_ADDRESSES, Flags) + sizeof(DWORD) <=
                  sizeof(IP_ADAPTER_ADDRESSES_XP),
              "adapter flags");
static_assert(offsetof(IP_ADAPTER_ADDRESSES, IfType) + sizeof(DWORD) <=
                  sizeof(IP_ADAPTER_ADDRESSES_XP),
              "adapter type");
static_assert(offsetof(IP_ADAPTER_UNICAST_ADDRESS, DadState) + sizeof(IP_DAD_STATE) <=
                  sizeof(IP_ADAPTER_UNICAST_ADDRESS_XP),
              "address state");

bool HasVistaLayout(const IP_ADAPTER_ADDRESSES* adapter) {
  return adapter->Length > sizeof(IP_ADAPTER_ADDRESSES_XP);
}

// The subnet mask from the on-link prefix length; an XP entry's mask stays
// unknown (empty).
std::wstring EntryMask(bool vista_layout, const IP_ADAPTER_UNICAST_ADDRESS* unicast) {
  constexpr std::size_t kEnd = offsetof(IP_ADAPTER_UNICAST_ADDRESS_LH, OnLinkPrefixLength) +
                               sizeof(IP_ADAPTER_UNICAST_ADDRESS_LH::OnLinkPrefixLength);
  if (!vista_layout || unicast->Length < kEnd) return L"";
  return SubnetMask(
      reinterpret_cast<const IP_ADAPTER_UNICAST_ADDRESS_LH*>(unicast)->OnLinkPrefixLength);
}

void AddUnicastAddress(bool vista_layout, const IP_ADAPTER_UNICAST_ADDRESS* unicast,
                       LocalAddressList* list) {
  if (unicast->DadState != kPreferred || unicast->Address.lpSockaddr == nullptr) return;
  const sockaddr* address = unicast->Address.lpSockaddr;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    list->push_back({IpVersion::kV4,
                     FormatIPv4(reinterpret_cast<const std::uint8_t*>(&v4->sin_addr)),
                     EntryMask(vista_layout, unicast)});
  } else if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    list->push_back(
        {IpVersion::kV6, FormatIPv6(reinterpret_cast<const std::uint8_t*>(&v6->sin6_addr)), L""});
  }
}

LocalAddressList FromAdapterAddresses(const IP_ADAPTER_ADDRESSES* adapter) {
  LocalAddressList list;
  for (; adapter != nullptr; adapter = adapter->Next) {
    if (adapter->IfType == kSoftwareLoopback || (adapter->Flags & kReceiveOnly)) continue;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next)
      AddUnicastAddress(HasVistaLayout(adapter), unicast, &list);
  }
  return list;
}

// The addresses of the unidirectional (receive-only) adapters, which the
// older listing cannot tell apart otherwise.
std::vector<std::uint32_t> UnidirectionalAddresses(const IpHelperFunctions& functions) {
  std::vector<std::uint64_t> buffer;
  const unsigned long code =
      AskWithGrowingBuffer(functions.get_unidirectional_adapter_info, ERROR_MORE_DATA, &buffer);
  if (code == ERROR_NOT_SUPPORTED || code == ERROR_NO_DATA) return {};
  if (code != NO_ERROR)
    throw SystemFailure(FailureKind::kSystem, L"GetUniDirectionalAdapterInfo",
                        static_cast<int>(code));
  const auto* info = reinterpret_cast<const IP_UNIDIRECTIONAL_ADAPTER_ADDRESS*>(buffer.data());
  const std::size_t room = (buffer.size() * sizeof(std::uint64_t) -
                            offsetof(IP_UNIDIRECTIONAL_ADAPTER_ADDRESS, Address)) /
                           sizeof(IPAddr);
  const std::size_t count = info->NumAdapters < room ? info->NumAdapters : room;
  return std::vector<std::uint32_t>(info->Address, info->Address + count);
}

// Dotted decimal to the network-order word that IPAddr holds; false for
// anything else.
bool ParseIPv4(const char* text, std::uint32_t* address) {
  unsigned parts[4];
  char tail;
  if (std::sscanf(text, "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4)
    return false;
  std::uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) {
    if (parts[i] > 255) return false;
    bytes[i] = static_cast<std::uint8_t>(parts[i]);
  }
  std::memcpy(address, bytes, 4);
  return true;
}

LocalAddressList FromAdaptersInfo(const IpHelperFunctions& functions) {
  const std::vector<std::uint32_t> unidirectional = UnidirectionalAddresses(functions);
  std::vector<std::uint64_t> buffer;
  const unsigned long code =
      AskWithGrowingBuffer(functions.get_adapters_info, ERROR_BUFFER_OVERFLOW, &buffer);
  if (code == ERROR_NOT_SUPPORTED || code == ERROR_NO_DATA) return {};
  if (code != NO_ERROR)
    throw SystemFailure(FailureKind::kSystem, L"GetAdaptersInfo", static_cast<int>(code));
  LocalAddressList list;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data()); adapter;
       adapter = adapter->Next) {
    for (const IP_ADDR_STRING* entry = &adapter->IpAddressList; entry; entry = entry->Next) {
      std::uint32_t address;
      if (!ParseIPv4(entry->IpAddress.String, &address) || address == 0) continue;
      bool skip = false;
      for (const std::uint32_t other : unidirectional) skip = skip || other == address;
      if (skip) continue;
      const std::string text = entry->IpAddress.String;
      const std::string mask = entry->IpMask.String;
      list.push_back({IpVersion::kV4, std::wstring(text.begin(), text.end()),
                      std::wstring(mask.begin(), mask.end())});
    }
  }
  return list;
}

}  // namespace

LocalAddressList ListAdapterAddresses(const IpHelperFunctions& functions) {
  constexpr unsigned long kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                   GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
  std::vector<std::uint64_t> buffer;
  const unsigned long code = AskWithGrowingBuffer(
      [&](void* data, unsigned long* size) {
        return functions.get_adapters_addresses(AF_UNSPEC, kFlags, data, size);
      },
      ERROR_BUFFER_OVERFLOW, &buffer);
  switch (code) {
    case NO_ERROR:
      return FromAdapterAddresses(reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()));
    case ERROR_NOT_SUPPORTED:
      return FromAdaptersInfo(functions);
    case ERROR_NO_DATA:
    case ERROR_ADDRESS_NOT_ASSOCIATED:
      return {};
    default:
      throw SystemFailure(FailureKind::kSystem, L"GetAdaptersAddresses", static_cast<int>(code));
  }
}

}  // namespace duvo
