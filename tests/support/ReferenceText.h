// Plain readers the tests compare the service's views against: the received
// body copied out of a client, and a text with its line breaks removed.
#pragma once

#include <string>

#include "platform/net/HttpClient.h"

// The body of `client`'s last answer as text: its Body, or its body file's
// bytes without NULs ("" when the file is missing or no regular file).
std::string GetReceivedBody(const THttpClient& client);

// `text` without any CR or LF; every other character kept in order.
std::string StripLineBreaks(const std::string& text);
