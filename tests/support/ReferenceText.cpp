// The tests' own copies of two small readers: the service views a body
// without a copy and strips line breaks while it writes a line.
#include "support/ReferenceText.h"

#include "source/ReceivedBody.h"

std::string GetReceivedBody(const THttpClient& client) {
  return std::string(TReceivedBody(client).Text());
}

std::string StripLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') out.push_back(c);
  return out;
}
