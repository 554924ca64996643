// The secrets of one INI section: every value that would give away an
// account if a log, the INI's "Held" or /STATUS showed it. One list for all
// the places that log, store or show server text, and for /CHECK.
#pragma once

#include <string>
#include <vector>

class TIniFile;

// True for a name that looks like it carries a secret (a query parameter, a
// form field): it holds "token", "pass", "pwd", "secret", "key", "auth" or
// "hash" in any letter case.
bool LooksLikeSecretName(const std::string& name);

// The secrets of `url`: the user and password of its user part
// ("user:pass@host") and every value of its query, as written and decoded
// (values holding an address placeholder "%s" or "%1:s" left out).
std::vector<std::string> UrlSecrets(const std::string& url);

// The values of a "Data" body: each value of a form ("a=1&b=2") or each
// string value of a JSON object ("{\"a\":\"1\"}"); values that hold a
// format placeholder ("%s") are left out, since they are the addresses.
std::vector<std::string> DataValues(const std::string& data);

// The value part of a header line "Name: value", and the credential after an
// authorization scheme ("Bearer abc" gives "Bearer abc" and "abc").
std::vector<std::string> HeaderSecrets(const std::string& line);

// Every secret of `section` as the service reads it now: "User", "Pass",
// the Basic authorization made of them, the values of "Header1", ..., the
// credentials of "URL", "URL1", ... and the values of "Data". One list for
// the log, "Held", the hook, /STATUS and the status listener.
std::vector<std::string> SectionSecrets(const TIniFile& ini, const std::string& section);
