// /CHECK's rules for secrets: every "<Key>File" read as the service would read
// it, every "${NAME}" looked up, and one suggestion per file to move the
// secrets that stand in the INI file into files of their own. No finding ever
// shows a secret's value.
#pragma once

#include <string>
#include <vector>

#include "service/Check.h"

// The first query parameter of `url` (lower case) whose name looks like a
// secret ("token", "pass", "key", ...) and that has a value; "" when none.
std::string SecretNameInQuery(const std::string& url);

// The findings about the secrets of the INI text `content` of the file
// `iniPath`: a refused file (an error naming section, key and line), a file
// that only a systemd credential can give or a variable not set here
// (warnings), and the suggestion for secrets given in clear (one warning).
// Relative names are looked up as the service does, in $CREDENTIALS_DIRECTORY
// (when /CHECK has one) and then beside `iniPath`; `serviceUser` may own them.
std::vector<TFinding> CheckSecretSources(const std::string& content, const std::string& iniPath,
                                         unsigned serviceUser);
