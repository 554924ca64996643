// The body of either HTTP client's last answer: its Body text, or the bytes of
// its body file with every NUL left out (a missing file reads as "").
#include "source/ReceivedBody.h"

#include <algorithm>
#include <cstdint>

#include "platform/base/Files.h"
#include "platform/net/HttpClient.h"

namespace {

constexpr std::streamsize kStep = 4096;

// After a step that filled all 4096 characters: consumes a delimiter that
// follows at once; true when it did (the piece ends there).
bool ConsumeDelimiter(std::istream& stream, char delimiter) {
  std::istream::int_type next = stream.peek();
  if (next == std::istream::traits_type::eof()) return false;
  if (std::istream::traits_type::to_char_type(next) != delimiter) return false;
  stream.ignore(1);
  return true;
}

}  // namespace

std::string ReadStreamLine(std::istream& stream, char delimiter) {
  std::string piece;
  AppendStreamLine(stream, delimiter, piece);
  return piece;
}

void AppendStreamLine(std::istream& stream, char delimiter, std::string& out) {
  char step[kStep + 1];
  while (stream.good()) {
    stream.get(step, kStep + 1, delimiter);
    const std::streamsize n = stream.gcount();
    out.append(step, static_cast<size_t>(n));
    if (stream.bad() || stream.eof()) break;
    if (n == kStep) {
      if (ConsumeDelimiter(stream, delimiter)) break;
      continue;  // the same piece goes on (or the end is met next step)
    }
    // Stopped before the delimiter; an empty step also sets the fail state.
    stream.clear(stream.rdstate() & ~std::ios::failbit);
    stream.ignore(1);
    break;
  }
}

std::string ReadBodyFile(const std::string& path) {
  // Only a regular file is read: a FIFO would block the worker until a writer
  // came, a device such as /dev/zero would never end.
  std::string body;
  if (!ReadRegularFile(path, body)) return std::string();
  std::erase(body, '\0');
  return body;
}

TReceivedBody::TReceivedBody(const THttpClient& client) {
  if (client.InputFileMode) {
    fileBytes_ = ReadBodyFile(client.Body);
    text_ = fileBytes_;
  } else {
    text_ = client.Body;
  }
}
