// A scripted Cloudflare-style API (v4) on loopback over HTTPS, answering as
// the public API documents: zones listed by name, DNS records listed by type
// and name, created with POST and changed with PATCH, every answer the JSON
// envelope {"success", "errors", "messages", "result"}; 403 with code 10000
// for a wrong token, 404 with code 81044 for an unknown record and 7003 for
// an unknown zone. Pushed replies (a 429) go before the API's own answers.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/TlsTestServer.h"

class CloudflareApi {
 public:
  struct Record {
    std::string Id;
    std::string ZoneId;
    std::string Type;
    std::string Name;
    std::string Content;
    int Ttl = 1;
    bool Proxied = false;
  };

  // Listens with the shared test PKI's leaf; `token` is the one it accepts.
  explicit CloudflareApi(const std::string& token);

  // "https://127.0.0.1:<port>/client/v4", the base to give as URL.
  std::string Base() const;
  void AddZone(const std::string& id, const std::string& name);
  void AddRecord(const Record& record);
  // Forgets a record, as when someone deletes it in the dashboard.
  void RemoveRecord(const std::string& id);
  std::vector<Record> Records() const;
  // Requests as "<method> <target>" in order, and the whole requests.
  std::vector<std::string> Calls() const;
  std::vector<std::string> RawRequests() const { return server_.Requests(); }
  // Answered before the API itself: the next request gets `reply`.
  void Push(const ScriptedReply& reply) { server_.Push(reply); }
  bool WaitForRequests(size_t count, std::chrono::milliseconds limit) const {
    return server_.WaitForRequests(count, limit);
  }

 private:
  ScriptedReply Answer(const std::string& request);
  std::string token_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> zones_;  // id -> name
  std::vector<Record> records_;
  int nextId_ = 1;
  TlsTestServer server_;
};

// The CA file a test's INI gives as CAFile to trust the API's certificate.
std::string CloudflareApiCaFile();
