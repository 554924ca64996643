// The one error type of the program: a failure is an exception that carries a
// message text; handlers look at the text, never at a class. A failure of the
// system may also carry its reason ("No space left on device") beside the text.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  // A failure whose message text stays as prescribed, with the system's reason
  // kept apart for the system log.
  Exception(const std::string& message, const std::string& reason)
      : std::runtime_error(message), reason_(reason) {}
  std::string Message() const { return what(); }
  // Why the system refused, as it words it; "" when not known.
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};
