// The scripted Cloudflare-style API: requests parsed into method, path, query,
// the Authorization line and a JSON body, answered from the zones and records
// it holds in the documented envelope.
#include "support/CloudflareApi.h"

#include <nlohmann/json.hpp>

#include "support/TestPki.h"

namespace {

using nlohmann::json;

constexpr char kPrefix[] = "/client/v4";

struct ParsedRequest {
  std::string Method;
  std::string Path;
  std::map<std::string, std::string> Query;
  std::string Authorization;
  std::string Body;
};

std::string Decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

ParsedRequest Parse(const std::string& request) {
  ParsedRequest p;
  const size_t lineEnd = request.find("\r\n");
  const std::string line = request.substr(0, lineEnd);
  const size_t space1 = line.find(' ');
  const size_t space2 = line.find(' ', space1 + 1);
  p.Method = line.substr(0, space1);
  const std::string target = line.substr(space1 + 1, space2 - space1 - 1);
  const size_t question = target.find('?');
  p.Path = target.substr(0, question);
  if (question != std::string::npos) {
    std::string query = target.substr(question + 1);
    for (size_t pos = 0; pos <= query.size();) {
      size_t end = query.find('&', pos);
      if (end == std::string::npos) end = query.size();
      const std::string pair = query.substr(pos, end - pos);
      const size_t eq = pair.find('=');
      if (eq != std::string::npos) p.Query[pair.substr(0, eq)] = Decoded(pair.substr(eq + 1));
      pos = end + 1;
    }
  }
  const size_t auth = request.find("\r\nAuthorization: ");
  if (auth != std::string::npos) {
    const size_t start = auth + 17;
    p.Authorization = request.substr(start, request.find("\r\n", start) - start);
  }
  const size_t bodyAt = request.find("\r\n\r\n");
  if (bodyAt != std::string::npos) p.Body = request.substr(bodyAt + 4);
  return p;
}

ScriptedReply Envelope(int status, const std::string& reason, const json& result,
                       const json& errors = json::array()) {
  const json body = {{"success", errors.empty()},
                     {"errors", errors},
                     {"messages", json::array()},
                     {"result", result}};
  ScriptedReply reply;
  reply.Raw = "HTTP/1.1 " + std::to_string(status) + " " + reason +
              "\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + body.dump();
  return reply;
}

ScriptedReply Error(int status, const std::string& reason, int code, const std::string& message) {
  return Envelope(status, reason, nullptr, json::array({{{"code", code}, {"message", message}}}));
}

json RecordJson(const CloudflareApi::Record& r, const std::string& zoneName) {
  return {{"id", r.Id},
          {"zone_id", r.ZoneId},
          {"zone_name", zoneName},
          {"name", r.Name},
          {"type", r.Type},
          {"content", r.Content},
          {"proxiable", true},
          {"proxied", r.Proxied},
          {"ttl", r.Ttl},
          {"locked", false},
          {"created_on", "2026-01-01T00:00:00Z"},
          {"modified_on", "2026-01-01T00:00:00Z"}};
}

// The parts of `path` after the API's prefix, split at "/".
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> parts;
  if (path.rfind(kPrefix, 0) != 0) return parts;
  std::string rest = path.substr(sizeof kPrefix - 1);
  for (size_t pos = 1; pos <= rest.size() && !rest.empty();) {
    size_t end = rest.find('/', pos);
    if (end == std::string::npos) end = rest.size();
    parts.push_back(rest.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

}  // namespace

CloudflareApi::CloudflareApi(const std::string& token)
    : token_(token),
      server_(TlsServerOptions{SharedTestPki().CertFile(TestPki::kLeaf),
                               SharedTestPki().KeyFile(TestPki::kLeaf)}) {
  server_.SetResponder([this](const std::string& request) { return Answer(request); });
}

std::string CloudflareApi::Base() const { return server_.Url(kPrefix); }

void CloudflareApi::AddZone(const std::string& id, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  zones_[id] = name;
}

void CloudflareApi::AddRecord(const Record& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(record);
}

void CloudflareApi::RemoveRecord(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(records_, [&](const Record& r) { return r.Id == id; });
}

std::vector<CloudflareApi::Record> CloudflareApi::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

std::vector<std::string> CloudflareApi::Calls() const {
  std::vector<std::string> calls;
  for (const std::string& request : server_.Requests())
    calls.push_back(request.substr(0, request.find(" HTTP/")));
  return calls;
}

ScriptedReply CloudflareApi::Answer(const std::string& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  const ParsedRequest p = Parse(request);
  if (p.Authorization.empty())
    return Error(400, "Bad Request", 9106,
                 "Missing X-Auth-Key, X-Auth-Email or Authorization headers");
  if (p.Authorization != "Bearer " + token_)
    return Error(403, "Forbidden", 10000, "Authentication error");
  const std::vector<std::string> s = Segments(p.Path);
  if (s.size() == 1 && s[0] == "zones" && p.Method == "GET") {
    json result = json::array();
    for (const auto& [id, name] : zones_)
      if (!p.Query.count("name") || p.Query.at("name") == name)
        result.push_back({{"id", id}, {"name", name}, {"status", "active"}});
    return Envelope(200, "OK", result);
  }
  if (s.size() < 3 || s[0] != "zones" || s[2] != "dns_records")
    return Error(404, "Not Found", 7000, "No route for that URI");
  const auto zone = zones_.find(s[1]);
  if (zone == zones_.end())
    return Error(404, "Not Found", 7003,
                 "Could not route to " + p.Path + ", perhaps your object identifier is invalid?");
  if (s.size() == 3 && p.Method == "GET") {
    json result = json::array();
    for (const Record& r : records_)
      if (r.ZoneId == s[1] && (!p.Query.count("type") || p.Query.at("type") == r.Type) &&
          (!p.Query.count("name") || p.Query.at("name") == r.Name))
        result.push_back(RecordJson(r, zone->second));
    return Envelope(200, "OK", result);
  }
  const json body = json::parse(p.Body, nullptr, false);
  if (s.size() == 3 && p.Method == "POST") {
    if (!body.is_object() || !body.contains("type") || !body.contains("name") ||
        !body.contains("content"))
      return Error(400, "Bad Request", 9000, "DNS name is invalid.");
    Record r{"rec" + std::to_string(nextId_++),
             s[1],
             body["type"],
             body["name"],
             body["content"],
             body.value("ttl", 1),
             body.value("proxied", false)};
    records_.push_back(r);
    return Envelope(200, "OK", RecordJson(r, zone->second));
  }
  if (s.size() == 4 && p.Method == "PATCH") {
    for (Record& r : records_) {
      if (r.Id != s[3] || r.ZoneId != s[1]) continue;
      if (!body.is_object()) return Error(400, "Bad Request", 9207, "Request body is invalid.");
      if (body.contains("content")) r.Content = body["content"];
      if (body.contains("ttl")) r.Ttl = body["ttl"];
      if (body.contains("proxied")) r.Proxied = body["proxied"];
      return Envelope(200, "OK", RecordJson(r, zone->second));
    }
    return Error(404, "Not Found", 81044, "Record does not exist.");
  }
  return Error(405, "Method Not Allowed", 10405, "Method not allowed for this endpoint");
}

std::string CloudflareApiCaFile() { return SharedTestPki().CaFile(); }
