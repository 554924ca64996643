// Reading of the body of an HTTP client's last answer from its body file:
// the piece reader that splits a stream at a delimiter character.
#pragma once

#include <istream>
#include <string>
#include <string_view>

class THttpClient;

// The next piece of `stream` up to `delimiter` (consumed, not returned), read
// in steps of at most 4096 characters; a piece of any length comes back whole.
// At the end of the stream the eof state is set; a read error sets the bad
// state. An empty piece before the end leaves the stream good.
std::string ReadStreamLine(std::istream& stream, char delimiter);

// Appends the next piece of `stream` up to `delimiter` to `out`, as
// ReadStreamLine returns it, without a copy of the piece.
void AppendStreamLine(std::istream& stream, char delimiter, std::string& out);

// The bytes of the body file `path` without its NULs; "" when it is missing,
// no regular file or cannot be opened.
std::string ReadBodyFile(const std::string& path);

// The body of a client's last answer without a copy of a body held as text:
// Text views the client's Body, or the body file's bytes held here. Valid
// while the client's Body is unchanged; neither copied nor moved.
class TReceivedBody {
 public:
  explicit TReceivedBody(const THttpClient& client);
  TReceivedBody(const TReceivedBody&) = delete;
  TReceivedBody& operator=(const TReceivedBody&) = delete;
  std::string_view Text() const { return text_; }

 private:
  std::string fileBytes_;
  std::string_view text_;
};
