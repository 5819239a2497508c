#include <windows.h>

#include "launcher/launch_sequence.h"
#include "netaddr/get_ip.h"
#include "platform/platform.h"

// Command-line arguments are ignored: everything the launcher does is fixed.
int wmain() {
  // From here on, DLLs come from the system folder only, never from the game
  // folder the launcher sits in.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  const auto platform = duvo::CreateSystemPlatform();
  return duvo::RunLauncher(*platform, duvo::GetIP);
}
