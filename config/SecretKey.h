// The keys that may hold a secret (a password, a token, a URL or body that
// carries one): read from the INI file, from a file of their own
// ("<Key>File=", looked up in systemd's $CREDENTIALS_DIRECTORY before the INI's
// folder) or from the environment (a whole value "${NAME}"), anew at every use,
// with the checks that keep a missing, foreign or exposed file from being used.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/IniFile.h"

struct FileOwnership;

// A secret file is refused above this size.
constexpr size_t kMaxSecretFileBytes = 64 * 1024;

// Where a secret-capable key's value came from.
enum class TSecretOrigin { Absent, Ini, File, Environment };

// One secret-capable key as read. With a Refusal the value must not be used.
struct TSecretValue {
  std::string Value;
  TSecretOrigin Origin = TSecretOrigin::Absent;
  // Why the value cannot be used, for "... failed - <Refusal>": "PassFile
  // /etc/zelvo/pass: readable by other users (chmod 600)"; "" when it can.
  std::string Refusal;
  std::string Variable;  // the environment variable's name for Environment
  // True when the value came from a file or the environment: never shown.
  bool Hidden() const {
    return Origin == TSecretOrigin::File || Origin == TSecretOrigin::Environment;
  }
};

// What the lookup of a secret file depends on besides the INI file.
struct TSecretPlace {
  std::string IniPath;                              // relative names fall back to its folder
  std::optional<std::string> CredentialsDirectory;  // systemd's, tried first
  unsigned ServiceUser = 0;                         // owner allowed besides root
};

// True when `key` may hold a secret and so has a File form: User, Pass,
// Token, Secret, ListenToken, URL, URL1.., Header1.., Data (any letter case).
bool IsSecretKey(const std::string& key);

// "Pass" for "PassFile" (the key as written, without "File") when that key may
// hold a secret; "" for any other name.
std::string SecretKeyOfFileKey(const std::string& fileKey);

// True when `key` is `secretKey` or its File form ("ListenToken",
// "ListenTokenFile"; any letter case).
bool SecretNamesKey(const std::string& key, const std::string& secretKey);

// "NAME" when `value` is exactly "${NAME}" (letters, digits and "_", not
// starting with a digit); "" for any other value, which stays literal.
std::string EnvironmentReference(const std::string& value);

// The value that a secret file's content gives `key`: all of it for "Data",
// else its first line without the line end (LF or CR LF).
std::string SecretFromContent(const std::string& key, const std::string& content);

// Why a secret file with these owner and mode bits is refused ("readable by
// other users (chmod 600)", ...); "" when the service may use it.
std::string SecretFileRefusal(unsigned owner, unsigned mode, unsigned serviceUser);

// The paths tried for the file name `name`, in order: an absolute name as it
// stands; a relative one in the credentials directory (when there is one),
// then in the INI's folder.
std::vector<std::string> SecretFileCandidates(const std::string& name, const TSecretPlace& place);

// Reads the file `name` given as "<key>File" (lookup as SecretFileCandidates,
// then the checks); Origin File, with a Refusal when it cannot be used.
TSecretValue ReadSecretFile(const std::string& key, const std::string& name,
                            const TSecretPlace& place);

// Reads the variable of `written` ("${NAME}") for `key`; Origin Environment,
// with a Refusal when it is not set or empty.
TSecretValue ReadSecretVariable(const std::string& key, const std::string& written);

// The place of the running process: $CREDENTIALS_DIRECTORY and its user.
TSecretPlace ServiceSecretPlace(const std::string& iniPath);

// Reads `key` of `section`: the key itself, "<key>File" or "${NAME}". An
// absent key gives Origin Absent and an empty value. Never throws: every
// failure is a Refusal (both forms given, a refused file, an unset variable).
TSecretValue ReadSecretKey(const TIniFile& ini, const std::string& section, const std::string& key,
                           const TSecretPlace& place);
// The same in the place of the running process (ServiceSecretPlace), looked up
// once per cycle of `ini` (TIniFile::CycleId) and at every read outside one;
// the value itself is read anew at every call.
TSecretValue ReadSecretKey(const TIniFile& ini, const std::string& section, const std::string& key);

// The entries of `section` (as ReadSection gives them) followed, for each
// "<Key>File" whose file lies beside the INI file or at an absolute path, by
// the version of that file (device, inode, size, modification time; never its
// content). A hold's fingerprint over them sees a fixed secret file as an
// edit of the section, while a section without File forms reads as before.
std::vector<std::pair<std::string, std::string>> SettingsWithSecretFiles(
    const TIniFile& ini, const std::string& section);

// True when `section` gives `key` in any form with a value (the key or its
// File form not empty), without reading a file.
bool SecretKeyGiven(const TIniFile& ini, const std::string& section, const std::string& key);
