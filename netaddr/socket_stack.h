#ifndef DUVO_NETADDR_SOCKET_STACK_H_
#define DUVO_NETADDR_SOCKET_STACK_H_

#include <functional>
#include <string>
#include <vector>

namespace duvo {

enum class IpVersion { kV4, kV6 };

struct LocalAddressEntry {
  IpVersion version = IpVersion::kV4;
  std::wstring address;      // dotted decimal, or IPv6 text
  std::wstring subnet_mask;  // IPv4 only
};

using LocalAddressList = std::vector<LocalAddressEntry>;

// The system's adapters and their usable unicast addresses, in the system's
// order, loopback and receive-only adapters left out. Throws Failure.
using AdapterListing = std::function<LocalAddressList()>;

// The process-wide socket stack. It exists while at least one reference is
// held: IncUsage creates it on the first reference, DecUsage destroys it with
// the last one. The system's socket library, started on the first creation,
// stays started until the process ends.
class SocketStack {
 public:
  // Throws Failure ("SocketStackError") when the socket library cannot be
  // started; no reference is held then.
  static void IncUsage();
  static void DecUsage() noexcept;
  // The stack; only while a reference is held.
  static SocketStack& Current();
  static int UsageCount();
  // Tests list their own adapters; an empty function restores the system's.
  static void SetAdapterListingForTesting(AdapterListing listing);

  // The first IPv4 entry of a fresh local address list, or empty text.
  std::wstring LocalAddress();
  LocalAddressList GetLocalAddressList();

  explicit SocketStack(AdapterListing listing);

 private:
  AdapterListing listing_;
};

// Holds one reference on the socket stack for its lifetime.
class StackUsage {
 public:
  StackUsage() { SocketStack::IncUsage(); }
  ~StackUsage() { SocketStack::DecUsage(); }
  StackUsage(const StackUsage&) = delete;
  StackUsage& operator=(const StackUsage&) = delete;
};

// Per system: the socket library's start (throws Failure) and the adapter
// listing.
void StartSocketLibrary();
LocalAddressList ListSystemAdapters();

}  // namespace duvo

#endif  // DUVO_NETADDR_SOCKET_STACK_H_
