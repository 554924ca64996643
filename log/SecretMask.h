// The secrets that must never be shown: values read from files and the
// environment, and the URLs built from them. Every log line, journal copy,
// hook environment and kept answer passes through Apply before it leaves.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Secrets shorter than this are not searched for: they would blank out
// ordinary words, and such a value protects nothing anyway.
constexpr size_t kMinMaskedChars = 4;

// The runs of `secret` between the characters that separate a URL's or a
// body's parts (/?&=:;,"'{}[]<> blanks, line breaks and "%") that look like a
// token: at least 6 characters, not only letters, ".", "-" and "_"
// ("hostname" and "X-Api-Key" are none, "k-7f3a9c" is one). A URL's host and
// port are left out; its user and password are not.
std::vector<std::string> TokenPieces(const std::string& secret);

class TSecretMask {
 public:
  // Adds `secret`, shown as `shown` from now on ("***" by default). An empty
  // or too short secret is ignored.
  void Add(const std::string& secret, const std::string& shown = "***");
  // Adds `secret` and the pieces of it that look like a token (TokenPieces):
  // a URL or a body read from outside holds its token among other text, and a
  // server may quote the token alone.
  void AddWithPieces(const std::string& secret);
  // Remembers the environment variable `name` that holds a secret, so that a
  // program started by the service does not inherit it.
  void AddVariable(const std::string& name);
  // `text` with every secret replaced by its shown form (the longest first).
  std::string Apply(std::string_view text) const;
  // True when `text` holds a secret.
  bool Finds(std::string_view text) const;
  bool Empty() const { return secrets_.empty(); }
  const std::set<std::string>& Variables() const { return variables_; }
  // Forgets every secret and variable (values may have been rotated).
  void Clear();

 private:
  std::vector<std::pair<std::string, std::string>> secrets_;  // longest first
  std::set<std::string> variables_;
};
