// libFuzzer target for the HTTP client's reading of an answer, fed through the
// in-memory connection: status line, header lines, cookies and body in pieces
// of any size, ending or stalling. Whatever the bytes, the bounds hold, the
// request sent stays the same and no connection stays open. Build from the
// source root with:
//   clang++ -std=c++20 -g -O1 -I. -fsanitize=fuzzer,address,undefined
//   tests/fuzz/AnswerFuzz.cpp platform/net/*.cpp platform/base/Clock.cpp platform/base/*.cpp
//   platform/base/posix/*.cpp platform/base/linux/*.cpp
//   -lssl -lcrypto -o AnswerFuzz
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/base/Exception.h"
#include "platform/net/HttpClient.h"
#include "platform/net/MemoryConnection.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::string kRequest =
    "GET /ip HTTP/1.0\r\nHost: 127.0.0.1\r\n"
    "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
    "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n"
    "Content-type: application/x-www-form-urlencoded\r\n\r\n";

}  // namespace

// The first byte chooses the piece size (1 to 128) and whether the answer
// ends or stalls; the rest is the answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = (data[0] & 0x7f) + 1u;
  const bool stall = (data[0] & 0x80) != 0;
  const std::string answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  THttpClient client;
  TMemoryConnection* connection = nullptr;
  client.MakeConnection = [&](const TUrl&) {
    auto made = std::make_unique<TMemoryConnection>(answer, piece, stall);
    connection = made.get();
    return made;
  };
  bool completed = true;
  try {
    client.Get("http://127.0.0.1/ip");
  } catch (const Exception&) {
    completed = false;
  }
  Check(connection != nullptr && connection->Sent() == kRequest);
  Check(!client.Connected());
  Check(client.Body.size() <= answer.size() && client.Body.size() <= kMaxBodyBytes);
  Check(client.Header.size() <= kMaxHeaderBytes + 2 * kMaxHeaderLineBytes);
  if (completed) Check(client.StatusCode() >= 0 && answer.starts_with("HTTP/"));
  return 0;
}
