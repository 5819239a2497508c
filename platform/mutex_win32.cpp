#include <windows.h>

#include "platform/mutex.h"

namespace duvo {
namespace {

CRITICAL_SECTION* Native(unsigned char* storage) {
  return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

}  // namespace

static_assert(sizeof(CRITICAL_SECTION) <= 64, "Mutex::storage_ is too small");

Mutex::Mutex() { InitializeCriticalSection(Native(storage_)); }
Mutex::~Mutex() { DeleteCriticalSection(Native(storage_)); }
void Mutex::lock() { EnterCriticalSection(Native(storage_)); }
void Mutex::unlock() { LeaveCriticalSection(Native(storage_)); }

}  // namespace duvo
