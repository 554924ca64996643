// A raw HTTP client for the tests of the status listener: a free loopback
// port to listen on, one exchange of request bytes over TCP or a Unix socket
// read to the end, and silent connections that hold a slot.
#pragma once

#include <chrono>
#include <string>

// A port on 127.0.0.1 that was free a moment ago; throws when none is found.
int FreeLoopbackPort();

struct TListenerAnswer {
  int Status = 0;  // 0: no answer (refused, cut, or the limit passed)
  std::string Head;
  std::string Body;
  // The value of header `name` (exact case), "" when absent.
  std::string Header(const std::string& name) const;
};

// Sends `request` to `listen` ("127.0.0.1:8245", "[::1]:8245" or
// "unix:/path") and reads the answer to the end, within `limit`.
TListenerAnswer Exchange(const std::string& listen, const std::string& request,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
// "GET <path> HTTP/1.1" with the Host line a browser would send.
TListenerAnswer HttpGet(const std::string& listen, const std::string& path);
// "POST /trigger" with "Authorization: Bearer <token>" when a token is given.
TListenerAnswer PostTrigger(const std::string& listen, const std::string& token = "");

// A connection to 127.0.0.1:`port` that sends nothing; -1 on failure. The
// caller closes it.
int OpenSilentConnection(int port);
