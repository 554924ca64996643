// The addresses of one network interface, read with GetAdaptersAddresses. An
// interface is named as Windows shows it (its alias, "Ethernet") or by its
// adapter name (the GUID in braces), either in any letter case.
#include <winsock2.h>
#include <ws2tcpip.h>
// iphlpapi.h needs the Winsock headers first.
#include <iphlpapi.h>

#include <cstring>
#include <memory>

#include "platform/base/windows/WideText.h"
#include "platform/net/IpAddress.h"
#include "platform/net/windows/Winsock.h"

namespace {

bool SameName(const std::wstring& a, const wchar_t* b) {
  return b && CompareStringOrdinal(a.c_str(), -1, b, -1, TRUE) == CSTR_EQUAL;
}

TInterfaceAddress AddressOf(const IP_ADAPTER_UNICAST_ADDRESS& unicast) {
  TInterfaceAddress a;
  const sockaddr* sa = unicast.Address.lpSockaddr;
  if (sa->sa_family == AF_INET) {
    a.Family = 4;
    std::memcpy(a.Bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
  } else {
    a.Family = 6;
    std::memcpy(a.Bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
  }
  // A privacy address has a random suffix (RFC 4941).
  a.Temporary = unicast.SuffixOrigin == IpSuffixOriginRandom;
  a.Deprecated = unicast.DadState == IpDadStateDeprecated;
  a.Tentative = unicast.DadState == IpDadStateTentative;
  a.DadFailed = unicast.DadState == IpDadStateDuplicate;
  a.PreferredLifetime = unicast.PreferredLifetime;
  return a;
}

}  // namespace

TInterfaceState ReadInterfaceAddresses(const std::string& name,
                                       std::vector<TInterfaceAddress>& addresses,
                                       std::string& error) {
  addresses.clear();
  if (name.empty()) return TInterfaceState::Missing;
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                           GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_ALL_INTERFACES;
  // The list can grow between the call that sizes it and the one that fills
  // it: a few tries.
  ULONG size = 16 * 1024;
  std::unique_ptr<char[]> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer = std::make_unique<char[]>(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
  }
  if (rc == ERROR_NO_DATA) return TInterfaceState::Missing;
  if (rc != NO_ERROR) {
    error = WindowsErrorText(rc);
    return TInterfaceState::Error;
  }
  const std::wstring wanted = WideText(name);
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter;
       adapter = adapter->Next) {
    const std::wstring adapterName = WideText(adapter->AdapterName ? adapter->AdapterName : "");
    if (!SameName(wanted, adapter->FriendlyName) && !SameName(wanted, adapterName.c_str()))
      continue;
    if (adapter->OperStatus != IfOperStatusUp) return TInterfaceState::Down;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const int family = unicast->Address.lpSockaddr ? unicast->Address.lpSockaddr->sa_family : 0;
      if (family == AF_INET || family == AF_INET6) addresses.push_back(AddressOf(*unicast));
    }
    return TInterfaceState::Up;
  }
  return TInterfaceState::Missing;
}
