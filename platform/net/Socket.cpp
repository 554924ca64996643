// The parts of the sockets that are the same on every system: the words of
// the Windows Sockets numbers, the order in which a host's addresses are
// tried, the name lookup under a time limit and the exceptions that socket
// failures become.
#include "platform/net/Socket.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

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

// At most this many lookup threads wait for work between lookups.
constexpr int kMostIdleLookupThreads = 2;

// One job of a lookup thread: the lookup, then telling the waiting caller.
struct TLookupJob {
  std::function<void()> Work;
  std::function<void()> Tell;
};

// The threads that run name lookups. A thread whose lookup is done waits for
// the next one (blocked, without a time limit: no wake-ups in the service's
// wait), so that a service that looks up names every cycle does not make and
// end a thread for each lookup. A thread stuck in a resolver is not waited
// for: the next lookup finds no idle thread and starts another.
class TLookupThreads {
 public:
  // Runs `job` on an idle thread, or on a new one. Throws std::system_error
  // when no thread could be started.
  void Run(TLookupJob job) {
    bool queued = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (idle_ > 0) {
        --idle_;  // taken: no other job is given to this thread meanwhile
        jobs_.push_back(std::move(job));
        queued = true;
      }
    }
    if (queued) {
      work_.notify_one();  // outside the lock, which the woken thread takes at once
      return;
    }
    std::thread([this, first = std::move(job)]() mutable { Serve(std::move(first)); }).detach();
  }

 private:
  void Serve(TLookupJob job) {
    for (;;) {
      job.Work();
      // Counted as idle before the caller hears of the result, so that the
      // caller's next lookup finds this thread.
      bool stays = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stays = idle_ < kMostIdleLookupThreads;
        if (stays) ++idle_;
      }
      job.Tell();
      if (!stays) return;
      job = TLookupJob();  // nothing of the last lookup is held in the wait
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return !jobs_.empty(); });
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<TLookupJob> jobs_;
  int idle_ = 0;  // threads waiting for a job that no job has yet taken
};

// Made once and never destroyed: idle threads wait on it until the process ends.
TLookupThreads& LookupThreads() {
  static TLookupThreads* threads = new TLookupThreads;
  return *threads;
}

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
    TLookupJob job;
    job.Work = [state, lookup = std::move(lookup)] {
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
    };
    job.Tell = [state] {
      std::lock_guard<std::mutex> lock(state->Mutex);
      state->Finished = true;
      state->Done.notify_all();
    };
    LookupThreads().Run(std::move(job));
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

Exception NoRemoteAddress() { return Exception(TErrorKind::NameLookup, kNullRemoteAddress); }

std::vector<TSocketAddress> InterleaveFamilies(const std::vector<TSocketAddress>& addresses) {
  if (addresses.empty()) return {};
  const int first = addresses.front().Family();
  std::vector<TSocketAddress> same, other, order;
  for (const TSocketAddress& a : addresses) (a.Family() == first ? same : other).push_back(a);
  for (size_t i = 0; i < same.size() || i < other.size(); ++i) {
    if (i < same.size()) order.push_back(same[i]);
    if (i < other.size()) order.push_back(other[i]);
  }
  return order;
}
