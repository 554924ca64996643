// The secrets that must never be shown: values read from files and the
// environment, and the URLs built from them. Every log line, journal copy,
// hook environment and kept answer passes through Apply before it leaves.
// Secrets that a server quotes back are hidden before its text is logged,
// stored or shown: each occurrence of a section's secret becomes "***".
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// What stands in place of a secret.
inline constexpr std::string_view kSecretMask = "***";
// The secrets a log line hunts for are at least this long: shorter ones
// would blank out ordinary words, and such a value protects nothing anyway.
inline constexpr size_t kMinMaskedSecretChars = 4;
// Secrets shorter than this are not searched for by TSecretMask.
inline constexpr size_t kMinMaskedChars = kMinMaskedSecretChars;
// MaskSecrets masks any secret it is given of at least this many characters
// (a flag such as "1" is no secret to hunt): a text kept for /STATUS, the
// hook or "Held" may quote a short one.
inline constexpr size_t kMinQuotedSecretChars = 3;

// `secret` with every byte but letters, digits and "-._~" written as "%XX":
// the form a secret takes inside a URL or a form body.
std::string PercentEncoded(std::string_view secret);

// The secrets worth looking for in log lines: those of at least
// kMinMaskedSecretChars characters and the percent-encoded form of each,
// each once, longest first (so a longer one wins where two start).
std::vector<std::string> MaskableSecrets(std::vector<std::string> secrets);

// The length of the text to mask at `pos` of `text`: a whole secret of
// `secrets` (as MaskableSecrets gives them) starting there, or a rest of at
// least kMinMaskedSecretChars characters up to the end of `text` that begins
// a secret (the text was cut inside it); 0 when none.
size_t SecretLengthAt(std::string_view text, size_t pos, const std::vector<std::string>& secrets);

// `text` with every secret of `secrets` of at least kMinQuotedSecretChars
// characters, and its percent-encoded form, replaced by "***" (the longest
// first; a rest cut inside a secret at the end, as SecretLengthAt says).
// The one masker of the program: lines, kept answers, /STATUS and the hook.
std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets);
