// The pure side of the address extraction: prefix search, address run and
// IPv4 and IPv6 checks work on text only, so that tables of pages test them directly.
#include "source/AddressExtract.h"

#include <utility>

#include "platform/base/Text.h"

namespace {

// Blanks, tabs and the other control characters (codes 0 to 32).
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) < 33; }

// Bytes from 128 up are kept as text, not trimmed, because IsBlankOrControl casts to unsigned char
// before comparing with 33.
std::string_view TrimLeadingBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlankOrControl(text[i])) ++i;
  return text.substr(i);
}

// One number of a dotted-decimal address: 1 to 3 digits, no leading zero, at
// most 255.
bool IsOctet(std::string_view part) {
  if (part.empty() || part.size() > 3) return false;
  if (part.size() > 1 && part[0] == '0') return false;
  // Each character is checked for a digit before it joins the sum, so at most three digits reach
  // value and it stays below 1000: "08" fails on its leading zero, "256" on the final bound.
  int value = 0;
  for (char c : part) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

}  // namespace

bool TextAfterPrefix(std::string_view text, std::string_view prefix, int32_t count,
                     std::string_view& rest) {
  rest = text;
  // An empty prefix matches at the very start, so rest stays the whole text whatever the count.
  if (prefix.empty()) return true;
  // A count below 1 runs no search and also keeps the whole text; with count 2 the second search
  // starts in the trimmed text behind the first occurrence.
  for (int32_t i = 1; i <= count; ++i) {
    const size_t at = rest.find(prefix);
    if (at == std::string_view::npos) return false;
    // Each occurrence shortens the view, so later searches and the run lie within
    // kMaxTextAfterPrefix characters of the latest occurrence.
    rest = TrimLeadingBlanks(rest.substr(at + prefix.size(), kMaxTextAfterPrefix));
  }
  return true;
}

std::string_view LeadingAddressRun(std::string_view text) {
  const size_t end = text.find_first_not_of(kAddressChars);
  return text.substr(0, end);
}

std::string_view WithoutFinalDot(std::string_view run) {
  if (!run.empty() && run.back() == '.') run.remove_suffix(1);
  return run;
}

bool IsDottedDecimalIPv4(std::string_view text) {
  int parts = 0;
  for (;;) {
    const size_t dot = text.find('.');
    if (!IsOctet(text.substr(0, dot))) return false;
    ++parts;
    if (dot == std::string_view::npos) return parts == 4;
    if (parts == 4) return false;
    text.remove_prefix(dot + 1);
  }
}

TExtractResult ExtractRun(std::string_view text, std::string_view prefix, int32_t count,
                          std::string_view runChars, const TAddressCheck& check) {
  TExtractResult result;
  std::string_view rest;
  if (!TextAfterPrefix(text, prefix, count, rest)) {
    result.Outcome = TExtractOutcome::PrefixNotFound;
    return result;
  }
  // rest views text, so Run and the end-pointer test below point into the caller's text.
  const std::string_view run = rest.substr(0, rest.find_first_not_of(runChars));
  result.Run = run;
  result.RunAtEnd = run.data() + run.size() == text.data() + text.size();
  std::optional<std::string> address;
  if (!run.empty()) address = check(WithoutFinalDot(run));
  if (run.empty()) {
    result.Outcome = TExtractOutcome::Empty;
  } else if (address) {
    result.Outcome = TExtractOutcome::Address;
    result.Address = std::move(*address);
  } else {
    result.Outcome = TExtractOutcome::Invalid;
  }
  return result;
}

TExtractResult ExtractAddress(std::string_view text, std::string_view prefix, int32_t count) {
  return ExtractRun(text, prefix, count, kAddressChars,
                    [](std::string_view address) -> std::optional<std::string> {
                      // The IPv4 address is stored exactly as the page wrote it.
                      if (!IsDottedDecimalIPv4(address)) return std::nullopt;
                      return std::string(address);
                    });
}

// The top three bits must be 001: a first byte of 0x2A gives 0x20 and passes; 0xFE of a link-local
// address gives 0xE0 and fails.
bool IsGlobalUnicast6(const TIPv6Bytes& address) { return (address[0] & 0xE0) == 0x20; }

TExtractResult ExtractAddress6(std::string_view text, std::string_view prefix, int32_t count) {
  return ExtractRun(text, prefix, count, kAddress6Chars,
                    [](std::string_view run) -> std::optional<std::string> {
                      TIPv6Bytes bytes{};
                      if (!ParseIPv6(run, bytes) || !IsGlobalUnicast6(bytes)) return std::nullopt;
                      // The stored text is FormatIPv6's writing of the parsed bytes, not the
                      // page's spelling.
                      return FormatIPv6(bytes);
                    });
}
