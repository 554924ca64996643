// libFuzzer target for the status listener's parsers of outside input: the
// request head a client sends (never past its cap, never a header value with
// a line break) and the Listen value of the INI file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/net/HttpServer.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  TServerRequest request;
  const THeadParse parsed = ParseRequestHead(input, request);
  if (parsed == THeadParse::Complete) {
    Check(input.size() >= 4 && !request.Method.empty() && request.Path[0] == '/');
    for (const auto& [name, value] : request.Headers) {
      Check(!name.empty());
      Check(value.find_first_of("\r\n") == std::string::npos);
    }
  }
  if (parsed == THeadParse::Incomplete) Check(input.size() <= kMaxRequestHeadBytes);
  TListenAddress spec;
  std::string error;
  if (ParseListenAddress(input, spec, error)) {
    Check(spec.Unix ? spec.Path[0] == '/' : spec.Port >= 1 && spec.Port <= 65535);
    TListenAddress again;
    Check(ParseListenAddress(ListenAddressText(spec), again, error) &&
          ListenAddressText(again) == ListenAddressText(spec));
  }
  return 0;
}
