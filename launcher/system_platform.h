#ifndef DUVO_LAUNCHER_SYSTEM_PLATFORM_H_
#define DUVO_LAUNCHER_SYSTEM_PLATFORM_H_

#include <memory>

#include "launcher/platform.h"

namespace duvo {

// The platform of the system the program was built for. Call it once, early:
// it also readies the process (the handler of last resort for failures,
// standard handles and signals).
std::unique_ptr<Platform> CreateSystemPlatform();

}  // namespace duvo

#endif  // DUVO_LAUNCHER_SYSTEM_PLATFORM_H_
