#ifndef DUVO_PLATFORM_MUTEX_H_
#define DUVO_PLATFORM_MUTEX_H_

namespace duvo {

// A plain lock, usable with std::lock_guard. std::mutex is not available
// in the Windows toolchain that builds for Windows XP (its threads flavour
// is the system's own, without winpthreads, which needs Vista).
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  void unlock();

 private:
  // Room for the system's own lock object, so that no system header is
  // needed here and nothing is allocated.
  alignas(8) unsigned char storage_[64];
};

}  // namespace duvo

#endif  // DUVO_PLATFORM_MUTEX_H_
