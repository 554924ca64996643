// Secrets that a server quotes back are hidden before its text is logged,
// stored or shown: each occurrence of a section's secret becomes "***".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What stands in place of a secret.
inline constexpr std::string_view kSecretMask = "***";
// Shorter secrets are left, so that a text stays readable.
inline constexpr size_t kMinMaskedSecretChars = 4;

// The secrets worth looking for: those of at least kMinMaskedSecretChars
// characters, each once, longest first (so a longer one wins where two start).
std::vector<std::string> MaskableSecrets(std::vector<std::string> secrets);

// The length of the text to mask at `pos` of `text`: a whole secret of
// `secrets` (as MaskableSecrets gives them) starting there, or a rest of at
// least kMinMaskedSecretChars characters up to the end of `text` that begins
// a secret (the text was cut inside it); 0 when none.
size_t SecretLengthAt(std::string_view text, size_t pos, const std::vector<std::string>& secrets);

// `text` with every secret replaced by "***" (SecretLengthAt's rule).
std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets);
