// The pure pieces of an update request beyond the URL: the method, the body's
// content type, the extra header lines, and the hold that a provider's stop
// answer puts on a server until its settings change.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The method of the request line for the "Method" setting: "" gives "GET";
// GET, POST, PUT, PATCH and DELETE in any letter case give it in capitals.
// False (and `method` untouched) for any other word.
bool ParseMethod(const std::string& setting, std::string& method);

// True for the methods that carry the "Data" body: POST, PUT and PATCH.
bool MethodSendsBody(const std::string& method);

// The content type of a body: `setting` when not empty, else
// "application/json" for `data` starting with "{" or "[", else the form type.
std::string ContentTypeFor(const std::string& setting, const std::string& data);

// Why a "HeaderN" setting cannot be sent ("" when it can): a line with CR, LF
// or NUL, without a colon, whose name is empty or holds anything but the
// characters of a token, or that names a line the program writes itself
// (Content-Length, Transfer-Encoding, Host, Connection; any letter case).
std::string HeaderLineProblem(const std::string& line);

// Splits a "HeaderN" setting "Name: value" into name and value (blanks after
// the colon dropped). False for a line HeaderLineProblem refuses.
bool ParseHeaderLine(const std::string& line, std::pair<std::string, std::string>& header);

// True for the keys the service writes itself into a server section
// ("LastAttmpt", "LastUpdate", "Held", "HeldFor", "DeferredUntil",
// "DeferredFor", "Published6" and the keys of a protocol's state; letter case
// ignored).
bool IsServerStateKey(const std::string& key);

// A fingerprint of a section's settings: FNV-1a (64 bits) over each key
// (lowercased) and value in file order, state keys left out; 16 hex digits.
// It only detects edits, it protects nothing.
std::string SettingsFingerprint(const std::vector<std::pair<std::string, std::string>>& entries);

// The text kept in "Held": the first 150 characters of `answer` with control
// characters as blanks and no blanks around it; `fallback` when nothing is left.
std::string HeldText(const std::string& answer, const std::string& fallback);
