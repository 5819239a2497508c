#ifndef DUVO_LAUNCHER_LAUNCH_SEQUENCE_H_
#define DUVO_LAUNCHER_LAUNCH_SEQUENCE_H_

#include "launcher/mapping_requests.h"
#include "launcher/platform.h"

namespace duvo {

// Exit codes. One code for every other end, whatever stopped the run: a
// script or shortcut that started the launcher can only act on "the game
// is ready" or "it is not", and the line already said why.
constexpr int kExitCompleted = 0;
constexpr int kExitStopped = 1;

// The launcher's whole run: banner, required files, address report, the two
// mapping requests, the game client, and the wait for Enter. Returns the
// process's exit code; a Failure is reported on the console, and when even
// that fails, on standard error, as is any other exception (memory running
// out, say).
int RunLauncher(Platform& platform, const AddressLookup& get_ip) noexcept;

}  // namespace duvo

#endif  // DUVO_LAUNCHER_LAUNCH_SEQUENCE_H_
