// The process's kept TLS contexts and sessions: a small table guarded by one
// mutex (a session arrives in OpenSSL's callback while a request reads), each
// context checked against the identity of its trust files with one stat each.
#include "platform/net/posix/TlsCache.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace {

struct TKeptSession {
  SSL_SESSION* Session = nullptr;
  uint64_t Used = 0;
};

struct TKeptContext {
  std::string Key;
  std::vector<FileIdentity> Files;  // of TTlsTrust::Files when the context was built
  SSL_CTX* Ctx = nullptr;
  uint64_t Used = 0;
  std::map<std::string, TKeptSession> Sessions;  // by "host:port"
};

struct TCache {
  std::mutex Mutex;
  std::vector<TKeptContext> Contexts;
  uint64_t Clock = 0;  // orders uses, for the least recently used
};

TCache& Cache() {
  static TCache* cache = new TCache;  // never destroyed: OpenSSL may outlive static destructors
  return *cache;
}

std::vector<FileIdentity> IdentitiesOf(const std::vector<std::string>& files) {
  std::vector<FileIdentity> ids(files.size());
  // A file that cannot be examined counts as missing: its return shows as a change.
  for (size_t i = 0; i < files.size(); ++i) (void)StatFile(files[i], ids[i]);
  return ids;
}

void FreeSessions(TKeptContext& kept) {
  for (auto& [peer, session] : kept.Sessions) OpenSsl().SSL_SESSION_free(session.Session);
  kept.Sessions.clear();
}

void Drop(std::vector<TKeptContext>& contexts, std::vector<TKeptContext>::iterator it) {
  FreeSessions(*it);
  OpenSsl().SSL_CTX_free(it->Ctx);
  contexts.erase(it);
}

// Keeps the number of sessions over all contexts within kMaxTlsSessions.
void TrimSessions(std::vector<TKeptContext>& contexts) {
  for (;;) {
    size_t count = 0;
    TKeptContext* oldestIn = nullptr;
    std::map<std::string, TKeptSession>::iterator oldest;
    for (TKeptContext& kept : contexts) {
      count += kept.Sessions.size();
      for (auto it = kept.Sessions.begin(); it != kept.Sessions.end(); ++it) {
        if (!oldestIn || it->second.Used < oldest->second.Used) {
          oldestIn = &kept;
          oldest = it;
        }
      }
    }
    if (count <= kMaxTlsSessions || !oldestIn) return;
    OpenSsl().SSL_SESSION_free(oldest->second.Session);
    oldestIn->Sessions.erase(oldest);
  }
}

TKeptContext* Find(std::vector<TKeptContext>& contexts, SSL_CTX* ctx) {
  for (TKeptContext& kept : contexts)
    if (kept.Ctx == ctx) return &kept;
  return nullptr;
}

}  // namespace

SSL_CTX* SharedTlsContext(const TTlsTrust& trust, const std::function<SSL_CTX*()>& make) {
  TCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.Mutex);
  std::vector<FileIdentity> ids = IdentitiesOf(trust.Files);
  auto it = std::find_if(cache.Contexts.begin(), cache.Contexts.end(),
                         [&](const TKeptContext& kept) { return kept.Key == trust.Key; });
  if (it != cache.Contexts.end() && it->Files == ids) {
    it->Used = ++cache.Clock;
    OpenSsl().SSL_CTX_up_ref(it->Ctx);
    return it->Ctx;
  }
  // Stale: its anchors and the sessions verified with them go.
  if (it != cache.Contexts.end()) Drop(cache.Contexts, it);
  SSL_CTX* ctx = make();
  if (cache.Contexts.size() >= kMaxTlsContexts) {
    Drop(cache.Contexts, std::min_element(cache.Contexts.begin(), cache.Contexts.end(),
                                          [](const TKeptContext& a, const TKeptContext& b) {
                                            return a.Used < b.Used;
                                          }));
  }
  cache.Contexts.push_back(TKeptContext{trust.Key, std::move(ids), ctx, ++cache.Clock, {}});
  OpenSsl().SSL_CTX_up_ref(ctx);
  return ctx;
}

SSL_SESSION* KeptTlsSession(SSL_CTX* ctx, const std::string& peer) {
  TCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.Mutex);
  TKeptContext* kept = Find(cache.Contexts, ctx);
  if (!kept) return nullptr;
  auto it = kept->Sessions.find(peer);
  if (it == kept->Sessions.end()) return nullptr;
  it->second.Used = ++cache.Clock;
  OpenSsl().SSL_SESSION_up_ref(it->second.Session);
  return it->second.Session;
}

bool KeepTlsSession(SSL_CTX* ctx, const std::string& peer, SSL_SESSION* session) {
  TCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.Mutex);
  TKeptContext* kept = Find(cache.Contexts, ctx);
  if (!kept) return false;
  TKeptSession& slot = kept->Sessions[peer];
  if (slot.Session) OpenSsl().SSL_SESSION_free(slot.Session);
  slot.Session = session;
  slot.Used = ++cache.Clock;
  TrimSessions(cache.Contexts);
  return true;
}

void ClearTlsCache() {
  TCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.Mutex);
  while (!cache.Contexts.empty()) Drop(cache.Contexts, cache.Contexts.begin());
}
