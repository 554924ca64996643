// The parts of the sockets that are the same on every system: the words of
// the Windows Sockets numbers, the order in which a host's addresses are
// tried, the name lookup under a time limit and the exceptions that socket
// failures become.
#include "platform/net/Socket.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/net/IpAddress.h"
#include "platform/net/NetErrors.h"
#include "platform/net/SocketParts.h"

namespace {

constexpr int kTimedOutNumber = 10060;
constexpr int kTryAgainNumber = 10035;

struct TSocketsEntry {
  int Number;
  const char* Description;
};

// The Windows Sockets numbers the program words, and their words.
constexpr TSocketsEntry kSocketsTable[] = {
    {10004, "Interrupted function call"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Resource temporarily unavailable"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on nonsocket"},
    {10040, "Message too long"},
    {10043, "Protocol not supported"},
    {10045, "Operation not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Cannot assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Cannot send after socket shutdown"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10064, "Host is down"},
    {10065, "No route to host"},
};

// How often a name lookup looks for a stop requested while it runs.
constexpr int64_t kStopLookMs = 200;
// Longer waits for a lookup are slept in pieces (far from the nanosecond
// overflow of the condition variable's clock).
constexpr int64_t kLongestSliceMs = 3'600'000;

// Shared between a lookup and its helper thread, which may outlive a lookup
// that gave up.
struct TLookup {
  std::mutex Mutex;
  std::condition_variable Done;
  bool Finished = false;
  bool Resolved = false;
  std::vector<TSocketAddress> Addresses;
};

}  // namespace

const char* SocketsNumberDescription(int number) {
  for (const TSocketsEntry& e : kSocketsTable)
    if (e.Number == number) return e.Description;
  return nullptr;
}

Exception SocketsNumberFailure(int number) {
  const TErrorKind kind = number == kTimedOutNumber ? TErrorKind::TimedOut : TErrorKind::Socket;
  const char* description = SocketsNumberDescription(number);
  return Exception(kind, std::to_string(number) + ": " + (description ? description : "?"), number);
}

Exception SocketFailure(TErrorCode err) {
  const int number = WindowsSocketsNumber(err);
  const TErrorKind kind = number == kTimedOutNumber ? TErrorKind::TimedOut : TErrorKind::Socket;
  return Exception(kind, SocketErrorMessage(err), number);
}

Exception SocketTimedOut() { return SocketsNumberFailure(kTimedOutNumber); }

std::vector<TSocketAddress> LookUpOnThread(TNameLookup lookup, const TDeadline& deadline) {
  auto state = std::make_shared<TLookup>();
  try {
    std::thread([state, lookup = std::move(lookup)] {
      std::vector<TSocketAddress> addresses;
      bool resolved = false;
      try {
        resolved = lookup(addresses);
      } catch (...) {
        // Nothing may leave the thread: a failure is a name that did not resolve.
      }
      std::lock_guard<std::mutex> lock(state->Mutex);
      state->Resolved = resolved;
      state->Addresses = std::move(addresses);
      state->Finished = true;
      state->Done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    throw SocketsNumberFailure(kTryAgainNumber);
  }
  std::unique_lock<std::mutex> lock(state->Mutex);
  auto finished = [&] { return state->Finished; };
  // A stop requested during the lookup cannot signal the condition variable:
  // while one may come, the wait looks at the deadline again now and then.
  while (!finished()) {
    if (deadline.Passed()) throw SocketTimedOut();
    int64_t slice = deadline.LeftMs();
    if (deadline.WakeHandle() != kNoWake && (slice < 0 || slice > kStopLookMs)) slice = kStopLookMs;
    if (slice > kLongestSliceMs) slice = kLongestSliceMs;
    if (slice < 0)
      state->Done.wait(lock, finished);
    else
      state->Done.wait_for(lock, std::chrono::milliseconds(slice), finished);
  }
  if (!state->Resolved || state->Addresses.empty()) throw NoRemoteAddress();
  return std::move(state->Addresses);
}

bool LiteralSocketAddress(const std::string& host, int port, TSocketAddress& out) {
  TIPv4Bytes v4{};
  if (ParseIPv4(host, v4)) {
    FillSocketAddress(out, v4.data(), v4.size(), port);
    return true;
  }
  TIPv6Bytes v6{};
  if (host.find(':') == std::string::npos || !ParseIPv6(host, v6)) return false;
  FillSocketAddress(out, v6.data(), v6.size(), port);
  return true;
}

Exception NoRemoteAddress() { return Exception(TErrorKind::NameLookup, kNullRemoteAddress); }

std::vector<TSocketAddress> InterleaveFamilies(const std::vector<TSocketAddress>& addresses) {
  if (addresses.size() < 2) return addresses;
  const int first = addresses.front().Family();
  std::vector<TSocketAddress> same, other, order;
  for (const TSocketAddress& a : addresses) (a.Family() == first ? same : other).push_back(a);
  for (size_t i = 0; i < same.size() || i < other.size(); ++i) {
    if (i < same.size()) order.push_back(same[i]);
    if (i < other.size()) order.push_back(other[i]);
  }
  return order;
}
