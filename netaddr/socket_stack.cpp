#include "netaddr/socket_stack.h"

#include <memory>
#include <mutex>
#include <utility>

#include "platform/mutex.h"

namespace duvo {
namespace {

// The program has one thread, but the stack, like any process-wide socket
// stack, may be used from several: its own lock guards the count.
struct StackState {
  Mutex lock;
  int usage = 0;
  bool library_started = false;
  std::unique_ptr<SocketStack> stack;
  AdapterListing listing;
};

StackState& State() {
  static StackState state;
  return state;
}

}  // namespace

SocketStack::SocketStack(AdapterListing listing) : listing_(std::move(listing)) {}

void SocketStack::IncUsage() {
  StackState& state = State();
  std::lock_guard<Mutex> guard(state.lock);
  if (state.usage == 0) {
    if (!state.library_started) {
      StartSocketLibrary();
      state.library_started = true;
    }
    state.stack = std::make_unique<SocketStack>(state.listing ? state.listing
                                                              : AdapterListing(ListSystemAdapters));
  }
  ++state.usage;
}

void SocketStack::DecUsage() noexcept {
  StackState& state = State();
  std::lock_guard<Mutex> guard(state.lock);
  if (state.usage == 0) return;
  if (--state.usage == 0) state.stack.reset();
}

SocketStack& SocketStack::Current() { return *State().stack; }

int SocketStack::UsageCount() {
  StackState& state = State();
  std::lock_guard<Mutex> guard(state.lock);
  return state.usage;
}

void SocketStack::SetAdapterListingForTesting(AdapterListing listing) {
  StackState& state = State();
  std::lock_guard<Mutex> guard(state.lock);
  state.listing = std::move(listing);
}

LocalAddressList SocketStack::GetLocalAddressList() { return listing_(); }

std::wstring SocketStack::LocalAddress() {
  for (const LocalAddressEntry& entry : GetLocalAddressList())
    if (entry.version == IpVersion::kV4) return entry.address;
  return L"";
}

}  // namespace duvo
