#include "launcher/launch_sequence.h"
#include "launcher/system_platform.h"
#include "netaddr/get_ip.h"

// Command-line arguments are ignored: everything the launcher does is fixed.
int main() {
  const auto platform = duvo::CreateSystemPlatform();
  return duvo::RunLauncher(*platform, duvo::GetIP);
}
