// Base64 (RFC 4648 alphabet, padded, one line): encoding for HTTP basic
// authentication, decoding for the TSIG secrets of DNS updates.
#pragma once

#include <string>

// The Base64 text of the bytes of `data`; never fails.
std::string Base64Encode(const std::string& data);

// The bytes of the Base64 text `text` into `out`; blanks between groups are
// allowed. False for any other character, a wrong length or misplaced "=".
bool Base64Decode(const std::string& text, std::string& out);
