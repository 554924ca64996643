// The listener's routes: the page, the JSON document, the health verdict, the
// metrics and the trigger, answered from a copy of the board. Methods other
// than GET and HEAD (and POST on /trigger) are refused.
#include "service/Listener.h"

#include "config/TimeStamp.h"
#include "platform/base/Clock.h"
#include "platform/base/Text.h"
#include "service/Status.h"
#include "service/StatusViews.h"

namespace {

constexpr const char* kText = "text/plain; charset=utf-8";

TServerAnswer MethodNotAllowed(const char* allow) {
  return {405, kText, "method not allowed\n", {{"Allow", allow}}};
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  std::string name = host;
  if (!name.empty() && name.front() == '[') {
    const size_t close = name.find(']');
    if (close == std::string::npos) return false;
    const std::string rest = name.substr(close + 1);
    name = name.substr(1, close - 1);
    if (!rest.empty() && (rest[0] != ':' || rest.size() == 1)) return false;
    return name == "::1";
  }
  name = name.substr(0, name.find(':'));
  if (name.empty()) return host.empty();
  if (SameName(name, "localhost")) return true;
  TListenAddress spec;
  std::string error;
  return ParseListenAddress(name + ":1", spec, error) && spec.Loopback;
}

bool SameSecret(const std::string& given, const std::string& expected) {
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return diff == 0;
}

void TStatusListener::SetToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  token_ = token;
}

void TStatusListener::Start(const TListenAddress& spec) {
  LoopbackHostsOnly = !spec.Unix && spec.Loopback;
  server_.Start(spec, [this](const TServerRequest& request) { return Answer(request); });
}

void TStatusListener::Stop() {
  server_.Stop();
  ListenText.clear();
}

std::string TStatusListener::TakeTriggerPeer() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string peer;
  peer.swap(triggerPeer_);
  return peer;
}

TServerAnswer TStatusListener::Trigger(const TServerRequest& request) {
  std::string token;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    token = token_;
  }
  if (token.empty() && !request.UnixPeer)
    return {403, kText, "the trigger needs ListenToken on a TCP listener\n", {}};
  if (!token.empty()) {
    const std::string authorization = RequestHeader(request, "Authorization");
    const std::string prefix = "Bearer ";
    const bool bearer = authorization.size() > prefix.size() &&
                        SameName(authorization.substr(0, prefix.size()), prefix);
    if (!bearer || !SameSecret(authorization.substr(prefix.size()), token))
      return {401, kText, "a valid bearer token is needed\n", {{"WWW-Authenticate", "Bearer"}}};
  }
  const int64_t now = MonotonicMs();
  if (lastTriggerMs_ != INT64_MIN && now - lastTriggerMs_ < kTriggerSpacingMs) {
    const int64_t wait = (kTriggerSpacingMs - (now - lastTriggerMs_) + 999) / 1000;
    return {429,
            kText,
            "a cycle was triggered less than 10 seconds ago\n",
            {{"Retry-After", std::to_string(wait)}}};
  }
  lastTriggerMs_ = now;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    triggerPeer_ = request.Peer;
  }
  Board.Change([](TStatusSnapshot& s) { ++s.Triggers; });
  if (hooks_.RequestCycle) hooks_.RequestCycle();
  return {202, kText, "cycle queued\n", {}};
}

TStatusSnapshot TStatusListener::Current() const {
  TStatusSnapshot snapshot = Board.Read();
  snapshot.Now = DateTimeOf(LocalNow());
  snapshot.Generated = StampOfDateTime(snapshot.Now);
  return snapshot;
}

TServerAnswer TStatusListener::Answer(const TServerRequest& request) {
  if (LoopbackHostsOnly && !IsLoopbackHost(RequestHeader(request, "Host")))
    return {421, kText, "this listener answers for its loopback address only\n", {}};
  const bool read = request.Method == "GET" || request.Method == "HEAD";
  if (request.Path == "/trigger") {
    if (request.Method != "POST") return MethodNotAllowed("POST");
    return Trigger(request);
  }
  if (!read) return MethodNotAllowed("GET, HEAD");
  if (request.Path == "/") return {200, "text/html; charset=utf-8", StatusHtml(Current()), {}};
  if (request.Path == "/status.json") return {200, "application/json", StatusJson(Current()), {}};
  if (request.Path == "/healthz") {
    const THealth health = HealthOf(Current());
    return {health.Ok ? 200 : 503, kText, health.Reason + "\n", {}};
  }
  if (request.Path == "/metrics") {
    const int64_t resident = hooks_.ResidentBytes ? hooks_.ResidentBytes() : -1;
    return {200, "text/plain; version=0.0.4; charset=utf-8", MetricsText(Current(), resident), {}};
  }
  return {404, kText, "not found\n", {}};
}
