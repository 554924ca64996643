// The status listener of the service ([Source] Listen): the local HTTP server
// and the board the worker publishes to after each step. The routes answer
// from copies of the board on the listener's own thread, so a cycle is never
// blocked, slowed or ended by a client.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/net/HttpServer.h"
#include "service/StatusSnapshot.h"

// A second trigger sooner than this after an accepted one is answered 429.
constexpr int64_t kTriggerSpacingMs = 10000;

// True when `host` (a Host header's value, port included or not) names this
// machine's loopback: "localhost", 127.x.y.z or [::1]; an empty value (a
// client without Host) too. A page that a browser reached under another name
// (DNS rebinding) is refused on a loopback listener.
bool IsLoopbackHost(const std::string& host);

// True when `given` equals `expected`, compared in time that does not depend
// on where they differ (the length of `expected` may show).
bool SameSecret(const std::string& given, const std::string& expected);

// What the routes need from outside: the process's resident memory, and a
// way to ask the worker for a cycle.
struct TListenerHooks {
  std::function<int64_t()> ResidentBytes;
  std::function<void()> RequestCycle;
};

class TStatusListener {
 public:
  explicit TStatusListener(TListenerHooks hooks) : hooks_(std::move(hooks)) {}

  TStatusBoard Board;
  // The Listen text the server was started for ("" when it is not running).
  std::string ListenText;
  // The last failure to start, so that a failure is logged once, not every cycle.
  std::string LastError;
  // The address families (bit 1: IPv4, 2: IPv6) a source was asked for in
  // the cycle under way (worker side).
  unsigned CycleFamilies = 0;
  // The bearer token the trigger needs ("" for none); set by the worker.
  void SetToken(const std::string& token);
  // Starts serving `spec`; throws Exception when the socket cannot be opened.
  // On a loopback TCP listener, requests for other host names get 421.
  void Start(const TListenAddress& spec);
  // Set by Start; public so that tests of Answer can set it.
  bool LoopbackHostsOnly = false;
  void Stop();
  bool Running() const { return server_.Running(); }
  // The peer of the trigger accepted last, and takes it (worker side).
  std::string TakeTriggerPeer();

  // The answer to one request (listener thread; also used by tests).
  TServerAnswer Answer(const TServerRequest& request);

 private:
  TServerAnswer Trigger(const TServerRequest& request);
  // A copy of the board with the time of now.
  TStatusSnapshot Current() const;
  TListenerHooks hooks_;
  THttpServer server_;
  std::mutex mutex_;  // guards token_ and triggerPeer_
  std::string token_;
  std::string triggerPeer_;
  int64_t lastTriggerMs_ = INT64_MIN;  // listener thread only
};
