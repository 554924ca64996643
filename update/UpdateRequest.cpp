// The method, content type and extra header lines of an update request, and
// the fingerprint that tells whether a held server's settings were edited.
// Pure text in, text out.
#include "update/UpdateRequest.h"

#include <cstdint>
#include <cstdio>

#include "config/IniNames.h"
#include "platform/base/Text.h"
#include "platform/net/HttpMessage.h"
#include "update/Protocol.h"

namespace {

// How much of a stop answer is kept in "Held".
constexpr size_t kHeldChars = 150;
constexpr uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr uint64_t kFnvPrime = 1099511628211ULL;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperCase(std::string text) {
  for (char& c : text) c = Upper(c);
  return text;
}

// The characters of an HTTP token (a header name).
bool IsTokenChar(char c) {
  if (IsAsciiAlnum(c)) return true;
  return c != 0 && std::string("!#$%&'*+-.^_`|~").find(c) != std::string::npos;
}

uint64_t Fnv1a(uint64_t hash, const std::string& text) {
  for (unsigned char c : text) {
    hash ^= c;
    hash *= kFnvPrime;
  }
  return hash;
}

}  // namespace

bool ParseMethod(const std::string& setting, std::string& method) {
  const std::string upper = UpperCase(setting);
  if (upper.empty()) {
    method = "GET";
    return true;
  }
  for (const char* known : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    if (upper == known) {
      method = upper;
      return true;
    }
  }
  return false;
}

bool MethodSendsBody(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

std::string ContentTypeFor(const std::string& setting, const std::string& data) {
  if (!setting.empty()) return setting;
  if (!data.empty() && (data.front() == '{' || data.front() == '[')) return "application/json";
  return kFormContentType;
}

std::string HeaderLineProblem(const std::string& line) {
  if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return "it holds a line break or a NUL byte";
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return "it has no colon between name and value";
  if (colon == 0) return "it has no name before its colon";
  for (size_t i = 0; i < colon; ++i)
    if (!IsTokenChar(line[i]))
      return "its name \"" + line.substr(0, colon) +
             "\" holds a blank or a character no name may hold";
  // The program writes the request's framing itself: a second line of these
  // would contradict it, and a server or proxy could read another request.
  const std::string name = line.substr(0, colon);
  for (const char* framing : {"Content-Length", "Transfer-Encoding", "Host", "Connection"})
    if (SameName(name, framing)) return name + " is written by the program itself";
  return "";
}

bool ParseHeaderLine(const std::string& line, std::pair<std::string, std::string>& header) {
  if (!HeaderLineProblem(line).empty()) return false;
  const size_t colon = line.find(':');
  const size_t value = line.find_first_not_of(" \t", colon + 1);
  header = {line.substr(0, colon), value == std::string::npos ? "" : line.substr(value)};
  return true;
}

bool IsServerStateKey(const std::string& key) {
  const std::string lower = LowerAscii(key);
  return lower == "lastattmpt" || lower == "lastupdate" || lower == "held" || lower == "heldfor" ||
         lower == "lastfailure" || lower == "deferreduntil" || lower == "deferredfor" ||
         SameName(key, IniName::Published6) || IsProtocolStateKey(key);
}

std::string SettingsFingerprint(const std::vector<std::pair<std::string, std::string>>& entries) {
  uint64_t hash = kFnvOffset;
  for (const auto& [key, value] : entries) {
    if (IsServerStateKey(key)) continue;
    const std::string lower = LowerAscii(key);
    // NUL cannot end a key, and LF cannot stand in a value: the pairs stay apart.
    hash = Fnv1a(hash, lower + std::string(1, '\0') + value + "\n");
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string HeldText(const std::string& answer, const std::string& fallback) {
  std::string text = answer.substr(0, kHeldChars);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return fallback;
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
