// Order matters: winsock2.h before windows.h, which iphlpapi.h pulls in.
#include <winsock2.h>

#include <ws2ipdef.h>

#include <iphlpapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "netaddr/adapter_list_win32.h"
#include "netaddr/socket_stack_win32.h"
#include "platform/failure.h"

namespace duvo {
namespace {

struct FakeAddress {
  const char* text;
  int dad_state = 4;  // preferred
  unsigned prefix_length = 24;
};

// Address text to network-order bytes. inet_pton is newer than the Windows
// the headers are set to (XP), but these tests run only under Wine, which
// has it: its declaration is given here, as ws2_32 exports it.
extern "C" INT WSAAPI inet_pton(INT family, PCSTR text, PVOID out);

void ParseIPv4(const char* text, void* out) { ASSERT_EQ(inet_pton(AF_INET, text, out), 1) << text; }
void ParseIPv6(const char* text, void* out) {
  ASSERT_EQ(inet_pton(AF_INET6, text, out), 1) << text;
}
struct FakeAdapter {
  unsigned long if_type = 6;  // Ethernet
  unsigned long flags = 0;
  std::vector<FakeAddress> addresses;
  // As Windows XP lays it out: the adapter entry and its address entries
  // each take only XP's room, without Vista's fields.
  bool xp_shape = false;
};

// Hands out aligned room from a caller's buffer.
class Arena {
 public:
  Arena(void* buffer, std::size_t size) : next_(static_cast<char*>(buffer)), end_(next_ + size) {}
  template <typename T>
  T* Take() {
    T* item = reinterpret_cast<T*>(next_);
    next_ += (sizeof(T) + 7) & ~std::size_t{7};
    EXPECT_LE(next_, end_);
    std::memset(item, 0, sizeof(T));
    return item;
  }

 private:
  char* next_;
  char* end_;
};

unsigned long AddressesSize(const std::vector<FakeAdapter>& adapters) {
  unsigned long size = 0;
  for (const FakeAdapter& adapter : adapters)
    size += 8 + sizeof(IP_ADAPTER_ADDRESSES) +
            adapter.addresses.size() *
                (16 + sizeof(IP_ADAPTER_UNICAST_ADDRESS_LH) + sizeof(sockaddr_in6));
  return size;
}

// Room that no entry takes is filled with a pattern, so that a field read
// past an entry's room comes out as nonsense rather than as zero.
void LayOutAddresses(const std::vector<FakeAdapter>& adapters, void* buffer, unsigned long size) {
  std::memset(buffer, 0xA5, size);
  Arena arena(buffer, size);
  IP_ADAPTER_ADDRESSES** link = nullptr;
  for (const FakeAdapter& fake : adapters) {
    IP_ADAPTER_ADDRESSES* adapter;
    if (fake.xp_shape) {
      adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(arena.Take<IP_ADAPTER_ADDRESSES_XP>());
      adapter->Length = sizeof(IP_ADAPTER_ADDRESSES_XP);
    } else {
      adapter = arena.Take<IP_ADAPTER_ADDRESSES>();
      adapter->Length = sizeof(IP_ADAPTER_ADDRESSES_LH);
    }
    adapter->IfType = fake.if_type;
    adapter->Flags = fake.flags;
    if (link) *link = adapter;
    link = &adapter->Next;
    IP_ADAPTER_UNICAST_ADDRESS** unicast_link = &adapter->FirstUnicastAddress;
    for (const FakeAddress& address : fake.addresses) {
      IP_ADAPTER_UNICAST_ADDRESS_LH* unicast;
      if (fake.xp_shape) {
        unicast = reinterpret_cast<IP_ADAPTER_UNICAST_ADDRESS_LH*>(
            arena.Take<IP_ADAPTER_UNICAST_ADDRESS_XP>());
        unicast->Length = sizeof(IP_ADAPTER_UNICAST_ADDRESS_XP);
      } else {
        unicast = arena.Take<IP_ADAPTER_UNICAST_ADDRESS_LH>();
        unicast->Length = sizeof(IP_ADAPTER_UNICAST_ADDRESS_LH);
        unicast->OnLinkPrefixLength = static_cast<UINT8>(address.prefix_length);
      }
      unicast->DadState = static_cast<IP_DAD_STATE>(address.dad_state);
      if (std::strchr(address.text, ':')) {
        auto* v6 = arena.Take<sockaddr_in6>();
        v6->sin6_family = AF_INET6;
        ParseIPv6(address.text, &v6->sin6_addr);
        unicast->Address = {reinterpret_cast<sockaddr*>(v6), sizeof *v6};
      } else {
        auto* v4 = arena.Take<sockaddr_in>();
        v4->sin_family = AF_INET;
        ParseIPv4(address.text, &v4->sin_addr);
        unicast->Address = {reinterpret_cast<sockaddr*>(v4), sizeof *v4};
      }
      *unicast_link = reinterpret_cast<IP_ADAPTER_UNICAST_ADDRESS*>(unicast);
      unicast_link = reinterpret_cast<IP_ADAPTER_UNICAST_ADDRESS**>(&unicast->Next);
    }
    *unicast_link = nullptr;
  }
  if (link) *link = nullptr;
}

struct FakeInfoAdapter {
  std::vector<const char*> addresses;
};

unsigned long InfoSize(const std::vector<FakeInfoAdapter>& adapters) {
  unsigned long size = 0;
  for (const FakeInfoAdapter& adapter : adapters)
    size += 8 + sizeof(IP_ADAPTER_INFO) + adapter.addresses.size() * (8 + sizeof(IP_ADDR_STRING));
  return size;
}

void LayOutInfo(const std::vector<FakeInfoAdapter>& adapters, void* buffer, unsigned long size) {
  Arena arena(buffer, size);
  IP_ADAPTER_INFO** link = nullptr;
  for (const FakeInfoAdapter& fake : adapters) {
    auto* adapter = arena.Take<IP_ADAPTER_INFO>();
    if (link) *link = adapter;
    link = &adapter->Next;
    IP_ADDR_STRING* entry = &adapter->IpAddressList;
    for (std::size_t i = 0; i < fake.addresses.size(); ++i) {
      if (i > 0) entry = entry->Next = arena.Take<IP_ADDR_STRING>();
      std::strcpy(entry->IpAddress.String, fake.addresses[i]);
      std::strcpy(entry->IpMask.String, "255.255.255.0");
    }
  }
}

// A script of answers for each function: an answer of 111 or 234 asks for
// the size that the laid-out data needs.
struct Script {
  std::deque<unsigned long> addresses_answers;
  std::vector<FakeAdapter> adapters;
  std::deque<unsigned long> info_answers;
  std::vector<FakeInfoAdapter> info_adapters;
  std::deque<unsigned long> unidirectional_answers;
  std::vector<const char*> unidirectional;
  std::vector<unsigned long> sizes_given;  // buffer sizes of the addresses calls
  unsigned long addresses_flags = 0;
  unsigned long addresses_family = 99;

  static unsigned long Next(std::deque<unsigned long>* answers) {
    if (answers->empty()) return NO_ERROR;
    const unsigned long answer = answers->front();
    answers->pop_front();
    return answer;
  }

  IpHelperFunctions Functions() {
    IpHelperFunctions functions;
    functions.get_adapters_addresses = [this](unsigned long family, unsigned long flags,
                                              void* buffer, unsigned long* size) {
      addresses_family = family;
      addresses_flags = flags;
      sizes_given.push_back(*size);
      unsigned long answer = Next(&addresses_answers);
      // As Windows answers for a system without adapters.
      if (answer == NO_ERROR && adapters.empty()) answer = ERROR_NO_DATA;
      if (answer == ERROR_BUFFER_OVERFLOW) *size = AddressesSize(adapters) + 64 * 1024;
      if (answer != NO_ERROR) return answer;
      if (*size < AddressesSize(adapters)) ADD_FAILURE() << "buffer too small";
      LayOutAddresses(adapters, buffer, *size);
      return answer;
    };
    functions.get_adapters_info = [this](void* buffer, unsigned long* size) {
      const unsigned long answer = Next(&info_answers);
      if (answer == ERROR_BUFFER_OVERFLOW) *size = InfoSize(info_adapters) + 64 * 1024;
      if (answer == NO_ERROR) LayOutInfo(info_adapters, buffer, *size);
      return answer;
    };
    functions.get_unidirectional_adapter_info = [this](void* buffer, unsigned long* size) {
      const unsigned long answer = Next(&unidirectional_answers);
      if (answer == ERROR_MORE_DATA) *size = 64 * 1024;
      if (answer == NO_ERROR) {
        auto* info = static_cast<IP_UNIDIRECTIONAL_ADAPTER_ADDRESS*>(buffer);
        info->NumAdapters = static_cast<ULONG>(unidirectional.size());
        for (std::size_t i = 0; i < unidirectional.size(); ++i)
          ParseIPv4(unidirectional[i], &info->Address[i]);
      }
      return answer;
    };
    return functions;
  }
};

std::wstring FirstIPv4(const LocalAddressList& list) {
  for (const LocalAddressEntry& entry : list)
    if (entry.version == IpVersion::kV4) return entry.address;
  return L"";
}

// The first IPv4 address listed, or the failure raised: its call and code.
struct Outcome {
  std::wstring address;
  const wchar_t* failed_call = nullptr;
  int code = 0;
  bool operator==(const Outcome& other) const {
    return address == other.address && code == other.code &&
           std::wstring(failed_call ? failed_call : L"") ==
               std::wstring(other.failed_call ? other.failed_call : L"");
  }
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << std::string(outcome.address.begin(), outcome.address.end()) << " / "
             << (outcome.failed_call ? "failed" : "no failure") << " " << outcome.code;
}

Outcome ListFirst(Script& script) {
  try {
    return {FirstIPv4(ListAdapterAddresses(script.Functions()))};
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::kSystem);
    // The message names the call that failed, then the system's text.
    for (const wchar_t* call :
         {L"GetAdaptersAddresses", L"GetAdaptersInfo", L"GetUniDirectionalAdapterInfo"})
      if (failure.message().rfind(std::wstring(call) + L": ", 0) == 0)
        return {L"", call, failure.system_code()};
    ADD_FAILURE() << "unexpected message";
    return {L"", L"?", failure.system_code()};
  }
}

TEST(AdapterListTest, AdapterRuleOnGetAdaptersAddresses) {
  const FakeAdapter loopback{24, 0, {{"127.0.0.1"}, {"::1"}}};
  const struct {
    const char* name;
    std::vector<FakeAdapter> adapters;
    std::wstring expected;
  } cases[] = {
      {"loopback only", {loopback}, L""},
      {"no adapters", {}, L""},
      {"IPv6-only adapter first",
       {{6, 0, {{"fe80::1"}}}, {6, 0, {{"192.168.1.20"}}}},
       L"192.168.1.20"},
      {"VPN before LAN", {{53, 0, {{"10.8.0.2"}}}, {6, 0, {{"192.168.1.20"}}}}, L"10.8.0.2"},
      {"tentative, duplicate, deprecated, invalid",
       {{6, 0, {{"10.0.0.1", 1}, {"10.0.0.2", 2}, {"10.0.0.3", 3}, {"10.0.0.4", 0}}}},
       L""},
      {"first preferred of several",
       {{6, 0, {{"10.0.0.1", 1}, {"10.0.0.2"}, {"10.0.0.3"}}}},
       L"10.0.0.2"},
      {"receive-only adapter", {{6, 0x08, {{"10.0.0.1"}}}, {6, 0, {{"10.0.0.2"}}}}, L"10.0.0.2"},
      {"loopback first", {loopback, {6, 0, {{"10.0.0.2"}}}}, L"10.0.0.2"},
  };
  for (const auto& c : cases) {
    Script script;
    script.adapters = c.adapters;
    EXPECT_EQ(ListFirst(script).address, c.expected) << c.name;
  }
}

TEST(AdapterListTest, AsksForAllFamiliesWithoutExtras) {
  Script script;
  script.adapters = {{6, 0, {{"10.0.0.2", 4, 20}, {"2001:db8::1"}}}};
  const LocalAddressList list = ListAdapterAddresses(script.Functions());
  EXPECT_EQ(script.addresses_family, static_cast<unsigned long>(AF_UNSPEC));
  // Skips anycast (0x2), multicast (0x4), DNS server (0x8) addresses and
  // friendly names (0x20); asks for nothing more (no gateways, no prefixes).
  EXPECT_EQ(script.addresses_flags, 0x2Eu);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].subnet_mask, L"255.255.240.0");
  EXPECT_EQ(list[1].version, IpVersion::kV6);
  EXPECT_EQ(list[1].address, L"2001:db8::1");
}

// Windows XP lays out shorter entries: their mask is unknown, and nothing
// past XP's room is read. On 32-bit Windows an XP address entry is as long
// as Vista's, so only the adapter entry tells the two apart.
TEST(AdapterListTest, XpShapedEntriesAreReadOnlyWithinXpsRoom) {
  Script script;
  script.adapters = {{6, 0, {{"10.0.0.2", 4, 24}, {"fe80::1", 4, 64}}, true},
                     {6, 0, {{"10.0.0.3", 4, 16}}}};
  const LocalAddressList list = ListAdapterAddresses(script.Functions());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].address, L"10.0.0.2");
  EXPECT_EQ(list[0].subnet_mask, L"");
  EXPECT_EQ(list[1].address, L"fe80::1");
  EXPECT_EQ(list[2].subnet_mask, L"255.255.0.0");
  script.adapters = {{6, 0, {{"10.0.0.1", 1, 24}, {"10.0.0.9", 4, 24}}, true}};
  EXPECT_EQ(ListFirst(script).address, L"10.0.0.9");
}

TEST(AdapterListTest, SmallBufferIsGrownToTheSizeAskedFor) {
  Script script;
  script.addresses_answers = {ERROR_BUFFER_OVERFLOW, ERROR_BUFFER_OVERFLOW};
  script.adapters = {{6, 0, {{"10.0.0.2"}}}};
  EXPECT_EQ(ListFirst(script).address, L"10.0.0.2");
  ASSERT_EQ(script.sizes_given.size(), 3u);
  EXPECT_EQ(script.sizes_given[1], AddressesSize(script.adapters) + 64 * 1024);
}

// A system that keeps asking for more room is asked 16 times in all, then
// reported; 15 answers of "more" and then the data is a success.
TEST(AdapterListTest, BufferGrowthIsBounded) {
  const std::deque<unsigned long> overflows_15(15, ERROR_BUFFER_OVERFLOW);
  const std::deque<unsigned long> overflows_16(16, ERROR_BUFFER_OVERFLOW);
  const std::deque<unsigned long> more_15(15, ERROR_MORE_DATA);
  const std::deque<unsigned long> more_16(16, ERROR_MORE_DATA);
  const struct {
    const char* name;
    std::deque<unsigned long> addresses_answers;
    std::deque<unsigned long> info_answers;
    std::deque<unsigned long> unidirectional_answers;
    Outcome expected;
  } cases[] = {
      {"GetAdaptersAddresses, 15 times", overflows_15, {}, {}, {L"10.0.0.2"}},
      {"GetAdaptersAddresses, 16 times",
       overflows_16,
       {},
       {},
       {L"", L"GetAdaptersAddresses", ERROR_BUFFER_OVERFLOW}},
      {"GetAdaptersInfo, 15 times", {ERROR_NOT_SUPPORTED}, overflows_15, {}, {L"192.168.5.5"}},
      {"GetAdaptersInfo, 16 times",
       {ERROR_NOT_SUPPORTED},
       overflows_16,
       {},
       {L"", L"GetAdaptersInfo", ERROR_BUFFER_OVERFLOW}},
      {"GetUniDirectionalAdapterInfo, 15 times",
       {ERROR_NOT_SUPPORTED},
       {},
       more_15,
       {L"192.168.5.5"}},
      {"GetUniDirectionalAdapterInfo, 16 times",
       {ERROR_NOT_SUPPORTED},
       {},
       more_16,
       {L"", L"GetUniDirectionalAdapterInfo", ERROR_MORE_DATA}},
  };
  for (const auto& c : cases) {
    Script script;
    script.addresses_answers = c.addresses_answers;
    script.adapters = {{6, 0, {{"10.0.0.2"}}}};
    script.info_answers = c.info_answers;
    script.info_adapters = {{{"192.168.5.5"}}};
    script.unidirectional_answers = c.unidirectional_answers;
    EXPECT_EQ(ListFirst(script), c.expected) << c.name;
  }
}

TEST(AdapterListTest, ErrorCodesOfGetAdaptersAddresses) {
  const struct {
    unsigned long code;
    bool fails;
  } cases[] = {{ERROR_NO_DATA, false},
               {ERROR_ADDRESS_NOT_ASSOCIATED, false},
               {ERROR_ACCESS_DENIED, true},
               {ERROR_INVALID_PARAMETER, true}};
  for (const auto& c : cases) {
    Script script;
    script.addresses_answers = {c.code};
    script.adapters = {{6, 0, {{"10.0.0.2"}}}};
    const Outcome expected =
        c.fails ? Outcome{L"", L"GetAdaptersAddresses", static_cast<int>(c.code)} : Outcome{};
    EXPECT_EQ(ListFirst(script), expected) << c.code;
  }
}

TEST(AdapterListTest, FallbackToGetAdaptersInfo) {
  // The adapters: one with 0.0.0.0 (never listed), then 192.168.5.5 and
  // 10.1.1.1.
  const struct {
    const char* name;
    std::deque<unsigned long> info_answers;
    std::deque<unsigned long> unidirectional_answers;
    std::vector<const char*> unidirectional;
    Outcome expected;
  } cases[] = {
      {"first address", {}, {ERROR_NO_DATA}, {}, {L"192.168.5.5"}},
      {"grown buffers", {ERROR_BUFFER_OVERFLOW}, {ERROR_MORE_DATA}, {}, {L"192.168.5.5"}},
      {"unidirectional left out", {}, {}, {"192.168.5.5"}, {L"10.1.1.1"}},
      {"no unidirectional function", {}, {ERROR_NOT_SUPPORTED}, {}, {L"192.168.5.5"}},
      {"no info function", {ERROR_NOT_SUPPORTED}, {}, {}, {L""}},
      {"no info data", {ERROR_NO_DATA}, {}, {}, {L""}},
      {"not associated is a failure here",
       {ERROR_ADDRESS_NOT_ASSOCIATED},
       {},
       {},
       {L"", L"GetAdaptersInfo", ERROR_ADDRESS_NOT_ASSOCIATED}},
      {"unidirectional failure",
       {},
       {ERROR_ACCESS_DENIED},
       {},
       {L"", L"GetUniDirectionalAdapterInfo", ERROR_ACCESS_DENIED}},
  };
  for (const auto& c : cases) {
    Script script;
    script.addresses_answers = {ERROR_NOT_SUPPORTED};
    script.info_answers = c.info_answers;
    script.unidirectional_answers = c.unidirectional_answers;
    script.unidirectional = c.unidirectional;
    script.info_adapters = {{{"0.0.0.0"}}, {{"192.168.5.5", "10.1.1.1"}}};
    EXPECT_EQ(ListFirst(script), c.expected) << c.name;
  }
}

// The IPv4 addresses that the system's GetAdaptersInfo lists, read straight
// from its answer, through the test's own import of iphlpapi.dll: the
// reference, apart from the rules and from the product's loading of the
// library (which may fail where this does not).
std::vector<std::wstring> AddressesGetAdaptersInfoLists() {
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  ULONG size = static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t));
  std::vector<std::wstring> found;
  if (GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size) != NO_ERROR)
    return found;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()); adapter;
       adapter = adapter->Next)
    for (IP_ADDR_STRING* ip = &adapter->IpAddressList; ip; ip = ip->Next) {
      const std::string text = ip->IpAddress.String;
      if (text != "0.0.0.0" && text.rfind("127.", 0) != 0)
        found.push_back(std::wstring(text.begin(), text.end()));
    }
  return found;
}

// The system's own functions, as the product loads them: the address found
// is one that the system lists, and not a loopback address. A machine that
// lists none cannot show that, and fails rather than skips: a skipped case
// counts as passed.
TEST(AdapterListTest, SystemListingWorks) {
  const std::vector<std::wstring> known = AddressesGetAdaptersInfoLists();
  ASSERT_FALSE(known.empty()) << "the system lists no IPv4 address but loopback";
  const std::wstring found = FirstIPv4(ListAdapterAddresses(SystemIpHelperFunctions()));
  EXPECT_NE(std::find(known.begin(), known.end(), found), known.end()) << found.size();
  EXPECT_NE(found.rfind(L"127.", 0), 0u);
}

}  // namespace
}  // namespace duvo
