#include <pthread.h>

#include "platform/mutex.h"

namespace duvo {
namespace {

pthread_mutex_t* Native(unsigned char* storage) {
  return reinterpret_cast<pthread_mutex_t*>(storage);
}

}  // namespace

static_assert(sizeof(pthread_mutex_t) <= 64, "Mutex::storage_ is too small");

Mutex::Mutex() { pthread_mutex_init(Native(storage_), nullptr); }
Mutex::~Mutex() { pthread_mutex_destroy(Native(storage_)); }
void Mutex::lock() { pthread_mutex_lock(Native(storage_)); }
void Mutex::unlock() { pthread_mutex_unlock(Native(storage_)); }

}  // namespace duvo
