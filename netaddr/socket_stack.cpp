#include "netaddr/socket_stack.h"

#include <mutex>

#include <utility>
#include "platform/mutex.h"

namespace duvo {
namespace {

struct StackState {
  Mutex lock;
  int usage = 0;
  bool library_started = false;
  std::unique_ptr<SocketStack> stack;
  SocketStack::EnumeratorFactory factory;
};

StackState& State() {
  static StackState state;
  return state;
}

}  // namespace

SocketStack::SocketStack(std::unique_ptr<AdapterEnumerator> enumerator)
    : enumerator_(std::move(enumerator)) {}

void SocketStack::IncUsage() {
  StackState& state = State();
  std::lock_guard<Mutex> guard(state.lock);
  if (state.usage == 0) {
    if (!state.library_started) {
      StartSocketLibrary();
      state.library_started = true;
    }
    state.stack = std::make_unique<SocketStack>(state.factory ? state.factory()
                                                              : CreateSystemAdapterEnumerator());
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

void SocketStack::SetEnumeratorFactoryForTesting(EnumeratorFactory factory) {
  StackState& state = State();
  std::lock_guard<Mutex> guard(state.lock);
  state.factory = std::move(factory);
}

LocalAddressList SocketStack::GetLocalAddressList() { return enumerator_->List(); }

std::wstring SocketStack::LocalAddress() {
  for (const LocalAddressEntry& entry : GetLocalAddressList())
    if (entry.version == IpVersion::kV4) return entry.address;
  return L"";
}

}  // namespace duvo
