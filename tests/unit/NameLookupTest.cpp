// The name lookup under a time limit: its outcomes, a stuck resolver that is
// abandoned without holding up the next lookup, and threads kept for the next
// lookup instead of one made for each.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/base/Exception.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketParts.h"

namespace {

using namespace std::chrono_literals;

// One IPv4 loopback address, as a resolver gives it.
TSocketAddress Loopback() {
  std::vector<TSocketAddress> found = ResolveHost("127.0.0.1", 80, TWaitLimit{1000, {}});
  EXPECT_FALSE(found.empty());
  return found.empty() ? TSocketAddress{} : found.front();
}

// A gate a stuck lookup waits at until the test opens it.
struct TGate {
  std::mutex Mutex;
  std::condition_variable Opened;
  bool Open = false;
  void Wait() {
    std::unique_lock<std::mutex> lock(Mutex);
    Opened.wait(lock, [this] { return Open; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(Mutex);
    Open = true;
    Opened.notify_all();
  }
};

TEST(NameLookup, OutcomesOfALookup) {
  const TSocketAddress address = Loopback();
  struct Row {
    const char* Name;
    bool Resolves;
    bool GivesAddress;
    TErrorKind Kind;  // of the failure; unused when it resolves
  };
  const Row rows[] = {
      {"resolved", true, true, TErrorKind::NameLookup},
      {"not resolved", false, false, TErrorKind::NameLookup},
      {"resolved without an address", true, false, TErrorKind::NameLookup},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TNameLookup lookup = [&r, address](std::vector<TSocketAddress>& out) {
      if (r.GivesAddress) out.push_back(address);
      return r.Resolves;
    };
    if (r.Resolves && r.GivesAddress) {
      const std::vector<TSocketAddress> found = LookUpOnThread(lookup, TDeadline::InMs(5000));
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(std::memcmp(found[0].Addr, address.Addr, address.Len), 0);
      continue;
    }
    try {
      LookUpOnThread(lookup, TDeadline::InMs(5000));
      ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Kind(), r.Kind);
    }
  }
}

// A resolver that hangs is abandoned at the deadline, and a lookup made while
// it still hangs runs at once on another thread instead of waiting behind it.
TEST(NameLookup, AStuckResolverHoldsUpNoLaterLookup) {
  const TSocketAddress address = Loopback();
  auto gate = std::make_shared<TGate>();
  const auto started = std::chrono::steady_clock::now();
  try {
    LookUpOnThread(
        [gate](std::vector<TSocketAddress>&) {
          gate->Wait();
          return false;
        },
        TDeadline::InMs(100));
    ADD_FAILURE() << "the stuck lookup returned";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Kind(), TErrorKind::TimedOut);
    EXPECT_EQ(e.Code(), 10060);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The first thread still hangs: the next lookup must not queue behind it.
  const std::vector<TSocketAddress> found = LookUpOnThread(
      [address](std::vector<TSocketAddress>& out) {
        out.push_back(address);
        return true;
      },
      TDeadline::InMs(5000));
  EXPECT_EQ(found.size(), 1u);
  gate->Release();
}

// Lookups one after another run on kept threads: a service that looks up
// its names every cycle does not start a thread for each.
TEST(NameLookup, ThreadsAreKeptForTheNextLookup) {
  const TSocketAddress address = Loopback();
  std::mutex mutex;
  // Kernel thread ids: a thread id of the library may come back for a new
  // thread once the old one ended, a kernel one not soon.
  std::set<pid_t> threads;
  for (int i = 0; i < 20; ++i) {
    LookUpOnThread(
        [&, address](std::vector<TSocketAddress>& out) {
          std::lock_guard<std::mutex> lock(mutex);
          threads.insert(gettid());
          out.push_back(address);
          return true;
        },
        TDeadline::InMs(5000));
  }
  // A thread counts as waiting for the next job before its caller hears the
  // result, so the next lookup always finds one (at most two are kept).
  EXPECT_LE(threads.size(), 2u);
  EXPECT_EQ(threads.count(gettid()), 0u);  // never the caller's thread
}

}  // namespace
