#include "launcher/launch_sequence.h"
#include "launcher/system_platform.h"
#include "netaddr/get_ip.h"
#include "platform/system_library_win32.h"

// Command-line arguments are ignored: everything the launcher does is fixed.
int wmain() {
  // From here on, DLLs come from the system folder only, never from the game
  // folder the launcher sits in.
  duvo::RestrictDllSearch(duvo::SystemLoaderFunctions());
  const auto platform = duvo::CreateSystemPlatform();
  return duvo::RunLauncher(*platform, duvo::GetIP);
}
