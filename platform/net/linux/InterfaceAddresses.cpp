// An interface's addresses through one rtnetlink dump, with its state asked
// of the kernel by ioctl.
#include "platform/net/IpAddress.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/Deadline.h"
#include "platform/base/FdGuard.h"

// The kernel's netlink walking macros are written with C casts.
#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace {

constexpr int kNetlinkWaitMs = 1000;

bool InterfaceIsUp(const std::string& name, bool& up, std::string& error) {
  FdGuard fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) {
    error = std::strerror(errno);
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (ioctl(static_cast<int>(fd.Get()), SIOCGIFFLAGS, &request) != 0) {
    error = std::strerror(errno);
    return false;
  }
  up = (request.ifr_flags & IFF_UP) != 0;
  return true;
}

bool SendDumpRequest(int fd, std::string& error) {
  struct {
    nlmsghdr Header;
    ifaddrmsg Message;
  } request{};
  request.Header.nlmsg_len = sizeof request;
  request.Header.nlmsg_type = RTM_GETADDR;
  request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.Header.nlmsg_seq = 1;
  request.Message.ifa_family = AF_UNSPEC;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
      0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

// One address message of the dump, when it belongs to `index`.
void TakeAddress(const nlmsghdr* header, unsigned index, std::vector<TInterfaceAddress>& out) {
  const auto* message = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
  if (message->ifa_index != index) return;
  if (message->ifa_family != AF_INET && message->ifa_family != AF_INET6) return;
  TInterfaceAddress address;
  address.Family = message->ifa_family == AF_INET ? 4 : 6;
  uint32_t flags = message->ifa_flags;
  const size_t length = address.Family == 4 ? 4 : 16;
  bool haveLocal = false, haveAddress = false;
  int attributesLength = static_cast<int>(IFA_PAYLOAD(header));
  for (const rtattr* a = IFA_RTA(message); RTA_OK(a, attributesLength);
       a = RTA_NEXT(a, attributesLength)) {
    const size_t payload = RTA_PAYLOAD(a);
    // On a point-to-point link IFA_ADDRESS is the peer: the own one is IFA_LOCAL.
    if (a->rta_type == IFA_LOCAL && payload >= length) {
      std::memcpy(address.Bytes.data(), RTA_DATA(a), length);
      haveLocal = true;
    } else if (a->rta_type == IFA_ADDRESS && payload >= length && !haveLocal) {
      std::memcpy(address.Bytes.data(), RTA_DATA(a), length);
      haveAddress = true;
    } else if (a->rta_type == IFA_FLAGS && payload >= sizeof(uint32_t)) {
      std::memcpy(&flags, RTA_DATA(a), sizeof flags);
    } else if (a->rta_type == IFA_CACHEINFO && payload >= sizeof(ifa_cacheinfo)) {
      ifa_cacheinfo info{};
      std::memcpy(&info, RTA_DATA(a), sizeof info);
      address.PreferredLifetime = info.ifa_prefered;
    }
  }
  if (!haveLocal && !haveAddress) return;
  address.Temporary = (flags & IFA_F_TEMPORARY) != 0;
  address.Deprecated = (flags & IFA_F_DEPRECATED) != 0;
  address.Tentative = (flags & IFA_F_TENTATIVE) != 0;
  address.DadFailed = (flags & IFA_F_DADFAILED) != 0;
  out.push_back(address);
}

// Reads the dump's answers until NLMSG_DONE, within one overall wait.
bool ReadDump(int fd, unsigned index, std::vector<TInterfaceAddress>& out, std::string& error) {
  const TDeadline deadline = TDeadline::InMs(kNetlinkWaitMs);
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = deadline.Passed() ? 0 : poll(&p, 1, deadline.PollMs());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      error = "no answer from the kernel";
      return false;
    }
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      error = std::strerror(errno);
      return false;
    }
    // The messages of the answer, each checked to lie inside it (the walk of
    // NLMSG_OK and NLMSG_NEXT, in unsigned sizes).
    const size_t size = static_cast<size_t>(n);
    for (size_t at = 0; size - at >= sizeof(nlmsghdr);) {
      const auto* h = reinterpret_cast<const nlmsghdr*>(buffer + at);
      if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > size - at) break;
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) {
        error = "the kernel refused the request";
        return false;
      }
      if (h->nlmsg_type == RTM_NEWADDR) TakeAddress(h, index, out);
      at += NLMSG_ALIGN(h->nlmsg_len);
    }
  }
}

}  // namespace

TInterfaceState ReadInterfaceAddresses(const std::string& name,
                                       std::vector<TInterfaceAddress>& addresses,
                                       std::string& error) {
  addresses.clear();
  const unsigned index = name.empty() || name.size() >= IFNAMSIZ ? 0 : if_nametoindex(name.c_str());
  if (index == 0) return TInterfaceState::Missing;
  bool up = false;
  if (!InterfaceIsUp(name, up, error)) return TInterfaceState::Error;
  if (!up) return TInterfaceState::Down;
  FdGuard fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.Get() < 0) {
    error = std::strerror(errno);
    return TInterfaceState::Error;
  }
  if (!SendDumpRequest(static_cast<int>(fd.Get()), error) ||
      !ReadDump(static_cast<int>(fd.Get()), index, addresses, error)) {
    addresses.clear();
    return TInterfaceState::Error;
  }
  return TInterfaceState::Up;
}
