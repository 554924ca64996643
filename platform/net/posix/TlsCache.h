// What TLS keeps between connections, in memory only: one client context per
// trust setting (a CA file, the default store, or a pinned certificate), whose
// trust anchors are loaded again only when the CA file or the store changed,
// and per context the last session of each host and port, so that the next
// connection resumes it instead of a full handshake. Never written to disk.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/net/posix/OpenSsl.h"

// The trust setting a context serves, and the files its anchors came from.
struct TTlsTrust {
  std::string Key;                 // tells one setting from another
  std::vector<std::string> Files;  // whose change makes the context stale
};

// At most this many contexts and sessions are kept; the least recently used go first.
inline constexpr size_t kMaxTlsContexts = 16;
inline constexpr size_t kMaxTlsSessions = 64;

// The kept context for `trust` with one more reference (the caller frees it
// with SSL_CTX_free); `make` builds a new one (and may throw) when none is kept
// or a file of `trust` changed since it was built, which drops its sessions.
SSL_CTX* SharedTlsContext(const TTlsTrust& trust, const std::function<SSL_CTX*()>& make);

// The session kept for `peer` ("host:port") under the context `ctx`, with one
// more reference (the caller frees it with SSL_SESSION_free); null when none.
SSL_SESSION* KeptTlsSession(SSL_CTX* ctx, const std::string& peer);

// Keeps `session` (taking over its reference) as the one of `peer` under `ctx`;
// false (the caller keeps the reference) when `ctx` is no longer kept.
bool KeepTlsSession(SSL_CTX* ctx, const std::string& peer, SSL_SESSION* session);

// Drops every kept context and session (for tests and the end of the process).
void ClearTlsCache();
