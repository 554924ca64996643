// Cloudflare's API (v4) as a protocol: the zone found by name, the A and
// AAAA records found, created when missing, and changed with PATCH; the ids
// kept as state keys so that later updates make one request per family.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "update/Protocol.h"

// The API's address when "URL" is not given.
constexpr char kCloudflareApi[] = "https://api.cloudflare.com/client/v4";

// The protocol of "Protocol=cloudflare".
const TProtocol& CloudflareProtocol();

// The zones that may hold `name`, the longest first: the name itself and each
// parent domain with at least two labels ("a.b.example.com" gives it,
// "b.example.com" and "example.com"). A trailing dot is dropped.
std::vector<std::string> ZoneCandidates(const std::string& name);

// What the API said in an answer: "success" true, the "result", and the
// errors as "<code>: <message>" joined by "; ".
struct TCloudflareAnswer {
  bool Readable = false;  // a JSON object
  bool Success = false;
  std::string Errors;
  std::vector<int> Codes;
};
TCloudflareAnswer ReadCloudflareAnswer(const std::string& body);

// True when an answer says that the token is missing, invalid or lacks the
// permission: HTTP 401 or 403, or one of the API's codes for that.
bool IsCloudflareAuthFailure(int status, const std::vector<int>& codes);

// A DNS name as a query value: letters, digits, "-", "." and "_" as they are,
// every other byte as %XX.
std::string QueryValue(const std::string& text);
