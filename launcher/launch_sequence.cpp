#include "launcher/launch_sequence.h"

#include <new>
#include <string>

#include "platform/failure.h"

namespace duvo {
namespace {

// Plain arrays, not std::wstring: nothing may allocate before the run can
// report that memory ran out.
const wchar_t filename[] = L"duvo.exe";
const wchar_t filename2[] = L"upnp.exe";
const wchar_t filename3[] = L"miniupnpc.dll";
const wchar_t TCPPort[] = L"8501";
const wchar_t UDPPort[] = L"23513";

const wchar_t kBanner[] = L"DUVO (Duvolink) Auto Port Mapper v1.0 - Programmed by Quimber";
const wchar_t kMissingFileAdvice[] =
    L" does not exist, please place all the files into your DUVO installation directory before "
    L"running the application!";
const wchar_t kAddressReport[] = L"Detected Network Adapter LAN IP Address for Port Forwarding: ";
const wchar_t kForwardingPorts[] =
    L"Now attempting to forward the ports \"TCP 8501\" and \"UDP 23513\".";
const wchar_t kUpnpHandedOver[] = L"Completed UPnP attempt.";
const wchar_t kStartingClient[] =
    L"Now trying to start \"duvo.exe\", make sure the location of the files are in your DUVO "
    L"directory...";
const wchar_t kGoodLuck[] = L"Now you can try to host games on DUVO, and good luck!";
const wchar_t kPressEnter[] = L"Operations completed... Press the ENTER key to exit";

std::wstring FailureLine(const Failure& failure) {
  return failure.type_name() + L": " + failure.message();
}

// Shows a box for the first missing file and answers false; true when all
// are present.
bool CheckRequiredFiles(Platform& platform) {
  for (const wchar_t* name : {filename, filename2, filename3}) {
    if (!platform.FileExists(name)) {
      platform.ShowMessage(name + std::wstring(kMissingFileAdvice));
      return false;
    }
  }
  return true;
}

void StartClient(Platform& platform) {
  platform.StartProcess({L"open", L"duvo.exe", L"", L"", ShowCommand::kShow});
}

void ReportFailure(Platform& platform, const Failure& failure) {
  platform.WriteLine(FailureLine(failure));
}

int RunPass(Platform& platform, const AddressLookup& get_ip) {
  platform.SetTextAttribute(TextAttribute::kBrightGreen);
  platform.WriteLine(kBanner);
  platform.WriteLine(L"");
  platform.SetTextAttribute(TextAttribute::kLightGrey);
  if (!CheckRequiredFiles(platform)) return kExitStopped;

  platform.WriteLine(kAddressReport + get_ip());
  platform.WriteLine(L"");

  MappingRequests requests(platform, get_ip);
  requests.BuildMappingParameters(TCPPort, Protocol::TCP);
  platform.WriteLine(kForwardingPorts);
  requests.StartMappingRequest();
  requests.BuildMappingParameters(UDPPort, Protocol::UDP);
  requests.StartMappingRequest();
  // The requests were handed over; whether the router granted them is not
  // ours to know.
  platform.WriteLine(kUpnpHandedOver);
  platform.WriteLine(L"");

  platform.WriteLine(kStartingClient);
  StartClient(platform);
  platform.WriteLine(L"");
  platform.WriteLine(kGoodLuck);
  platform.WriteLine(L"");
  platform.WriteLine(kPressEnter);
  platform.ReadLine();
  return kExitCompleted;
}

// Reports the failure on the console, or on standard error when even that
// fails.
void ReportFailureSomewhere(Platform& platform, const Failure& failure) {
  try {
    ReportFailure(platform, failure);
  } catch (const Failure& unreportable) {
    std::wstring line = FailureLine(failure);
    if (unreportable.message() != failure.message())
      line += L" (not shown on standard output: " + unreportable.message() + L")";
    platform.WriteErrorLine(line);
  }
}

}  // namespace

int RunLauncher(Platform& platform, const AddressLookup& get_ip) noexcept {
  // Whatever else goes wrong, even memory running out while a failure is
  // being reported, ends the run with one line and never with an abort.
  try {
    try {
      return RunPass(platform, get_ip);
    } catch (const Failure& failure) {
      ReportFailureSomewhere(platform, failure);
    }
  } catch (const std::bad_alloc&) {
    platform.WriteErrorLine(kOutOfMemoryLine);
  } catch (...) {
    platform.WriteErrorLine(kUnexpectedErrorLine);
  }
  return kExitStopped;
}

}  // namespace duvo
