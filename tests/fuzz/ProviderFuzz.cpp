// libFuzzer target for what the providers read from an answer: the
// Retry-After and Date headers of a 429 or 503 (seconds or an HTTP date) and
// Cloudflare's JSON envelope. Whatever the bytes, a wait stays within its
// bounds, a date is never before 1970, and nothing throws. The first byte
// picks the status; the text up to the first NUL is the header, the rest the
// body.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/CloudflareProtocol.h"
#include "update/Deferral.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr int kStatuses[] = {429, 503, 200, 401, 403, 404, 500, 201};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = rest.find('\0');
  const std::string header = "HTTP/1.1 " + std::to_string(status) + " X\r\n" + rest.substr(0, nul);
  const std::string body = nul == std::string::npos ? "" : rest.substr(nul + 1);

  const auto wait = RequestedWait(status, header, 784111777, 300, 0);
  if (wait) Check(*wait >= 0 && *wait <= kLongestRequestedWait);
  std::string value;
  long long seconds = -1;
  if (HeaderValue(header, "Retry-After", value) && ParseHttpDate(value, seconds))
    Check(seconds >= 0);

  const TCloudflareAnswer answer = ReadCloudflareAnswer(body);
  Check(answer.Readable || (!answer.Success && answer.Errors.empty()));
  (void)IsCloudflareAuthFailure(status, answer.Codes);
  return 0;
}
