// The pure pieces of secrets outside the INI file: which keys have a File
// form, "${NAME}", the value a file gives, the owner and mode rules, where a
// file is looked up, the reader over an INI file and real files, and the mask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "config/IniFile.h"
#include "config/SecretKey.h"
#include "log/SecretMask.h"
#include "platform/host/Process.h"
#include "support/Harness.h"

TEST(SecretKey, FileFormsExistForTheKeysThatMayHoldASecret) {
  struct Row {
    std::string key;
    std::string secretKey;  // what SecretKeyOfFileKey gives
  };
  const std::vector<Row> rows = {
      {"PassFile", "Pass"},       {"passfile", "pass"},
      {"UserFile", "User"},       {"TokenFile", "Token"},
      {"SecretFile", "Secret"},   {"ListenTokenFile", "ListenToken"},
      {"URLFile", "URL"},         {"URL3File", "URL3"},
      {"Header1File", "Header1"}, {"DataFile", "Data"},
      {"HeaderFile", ""},         {"Header01File", ""},
      {"ProxyFile", ""},          {"File", ""},
      {"FileFile", ""},           {"Pass", ""},
      {"PassFiles", ""},          {"CAFile", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(SecretKeyOfFileKey(row.key), row.secretKey);
  }
}

TEST(SecretKey, OnlyAWholeValueNamesAVariable) {
  struct Row {
    std::string value;
    std::string name;
  };
  const std::vector<Row> rows = {
      {"${ZELVO_PASS}", "ZELVO_PASS"},
      {"${_x1}", "_x1"},
      {"${a}", "a"},
      {"${}", ""},
      {"${1A}", ""},
      {"$ZELVO_PASS", ""},
      {"x${A}", ""},
      {"${A}x", ""},
      {"${A-B}", ""},
      {"${A} ", ""},
      {"${${A}}", ""},
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(EnvironmentReference(row.value), row.name);
  }
}

TEST(SecretKey, AFileGivesItsFirstLineOrAllOfItForData) {
  struct Row {
    std::string key, content, value;
  };
  const std::vector<Row> rows = {
      {"Pass", "p\n", "p"},
      {"Pass", "p\r\nsecond\n", "p"},
      {"Pass", "p", "p"},
      {"Pass", " p \n", " p "},
      {"Pass", "\nsecond\n", ""},
      {"Header1", "X-Key: k\n", "X-Key: k"},
      {"Data", "{\"a\":1,\n\"b\":2}\n", "{\"a\":1,\n\"b\":2}\n"},
      {"data", "x\r\n", "x\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key + ": " + row.content);
    EXPECT_EQ(SecretFromContent(row.key, row.content), row.value);
  }
}

TEST(SecretKey, OwnerAndModeRules) {
  struct Row {
    unsigned owner, mode;
    std::string refusal;
  };
  const std::vector<Row> rows = {
      {1000, 0600, ""},
      {1000, 0400, ""},
      {0, 0600, ""},
      {1000, 0700, ""},
      {1000, 0640, "readable by other users (chmod 600)"},
      {1000, 0604, "readable by other users (chmod 600)"},
      {1000, 0620, "writable by other users (chmod 600)"},
      {1000, 0602, "writable by other users (chmod 600)"},
      {1001, 0600, "owned by user 1001, not by the service's user 1000 or root (chown)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.owner) + " " + std::to_string(row.mode));
    EXPECT_EQ(SecretFileRefusal(row.owner, row.mode, 1000), row.refusal);
  }
}

TEST(SecretKey, RelativeNamesAreLookedUpInTheCredentialsThenBesideTheIni) {
  struct Row {
    std::string name;
    std::optional<std::string> credentials;
    std::vector<std::string> paths;
  };
  const std::vector<Row> rows = {
      {"/etc/zelvo/pass", "/run/credentials/z", {"/etc/zelvo/pass"}},
      {"pass", std::nullopt, {"/opt/zelvo/pass"}},
      {"pass", "", {"/opt/zelvo/pass"}},
      {"pass", "/run/credentials/z", {"/run/credentials/z/pass", "/opt/zelvo/pass"}},
      {"sub/pass", "/c", {"/c/sub/pass", "/opt/zelvo/sub/pass"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TSecretPlace place = {"/opt/zelvo/ZelvoSvc.ini", row.credentials, 0};
    EXPECT_EQ(SecretFileCandidates(row.name, place), row.paths);
  }
}

TEST(SecretKey, ReaderTakesTheKeyItsFileOrAVariable) {
  TempDir dir;
  TempDir credentials;
  WriteFileOrDie(dir.File("pass"), "from-folder\n");
  chmod(dir.File("pass").c_str(), 0600);
  WriteFileOrDie(dir.File("open"), "x\n");
  chmod(dir.File("open").c_str(), 0644);
  WriteFileOrDie(credentials.File("cred"), "from-credentials\n");
  chmod(credentials.File("cred").c_str(), 0400);
  WriteFileOrDie(dir.File("ZelvoSvc.ini"),
                 "[S]\nPlain=p\nPassFile=pass\nCredFile=cred\nBoth=b\nBothFile=pass\n"
                 "Env=${ZELVO_UNIT_SECRET}\nUnset=${ZELVO_UNIT_UNSET}\nOpenFile=open\n"
                 "GoneFile=gone\nEmpty=\n");
  setenv("ZELVO_UNIT_SECRET", "from-env", 1);
  TIniFile ini(dir.File("ZelvoSvc.ini"));
  const TSecretPlace place = {ini.FileName(), credentials.Path(), ServiceUserId()};
  struct Row {
    std::string key;
    std::string value;
    TSecretOrigin origin;
    std::string refusal;
  };
  const std::vector<Row> rows = {
      {"Plain", "p", TSecretOrigin::Ini, ""},
      {"Pass", "from-folder", TSecretOrigin::File, ""},
      {"Cred", "from-credentials", TSecretOrigin::File, ""},
      {"Both", "", TSecretOrigin::Ini, "Both and BothFile are both given: keep one"},
      {"Env", "from-env", TSecretOrigin::Environment, ""},
      {"Unset", "", TSecretOrigin::Environment, "Unset ${ZELVO_UNIT_UNSET}: not set"},
      {"Open", "", TSecretOrigin::File,
       "OpenFile " + dir.File("open") + ": readable by other users (chmod 600)"},
      {"Gone", "", TSecretOrigin::File,
       "GoneFile " + dir.File("gone") + ": missing (nor in " + credentials.File("gone") + ")"},
      {"Empty", "", TSecretOrigin::Absent, ""},
      {"Missing", "", TSecretOrigin::Absent, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    const TSecretValue read = ReadSecretKey(ini, "S", row.key, place);
    EXPECT_EQ(read.Value, row.value);
    EXPECT_EQ(read.Origin, row.origin);
    EXPECT_EQ(read.Refusal, row.refusal);
  }
  unsetenv("ZELVO_UNIT_SECRET");
}

// The credentials folder and the service's user are the process's: a cycle
// looks them up once, a read outside a cycle at every call, and the file
// itself is read anew at every call either way (a rotated secret is seen).
TEST(SecretKey, TheServicePlaceIsLookedUpOncePerCycle) {
  TempDir dir;
  TempDir first;
  TempDir second;
  for (TempDir* folder : {&first, &second}) {
    WriteFileOrDie(folder->File("cred"), folder == &first ? "first\n" : "second\n");
    chmod(folder->File("cred").c_str(), 0600);
  }
  WriteFileOrDie(dir.File("ZelvoSvc.ini"), "[S]\nCredFile=cred\n");
  TIniFile ini(dir.File("ZelvoSvc.ini"));
  const auto read = [&](TempDir& credentials) {
    setenv("CREDENTIALS_DIRECTORY", credentials.Path().c_str(), 1);
    return ReadSecretKey(ini, "S", "Cred").Value;
  };
  EXPECT_EQ(read(first), "first");
  EXPECT_EQ(read(second), "second");  // outside a cycle: looked up again
  ini.BeginCycle();
  EXPECT_EQ(read(second), "second");
  EXPECT_EQ(read(first), "second");  // the cycle keeps the place it found
  WriteFileOrDie(second.File("cred"), "rotated\n");
  EXPECT_EQ(read(first), "rotated");  // but reads the file anew
  ini.EndCycle();
  ini.BeginCycle();
  EXPECT_EQ(read(first), "first");  // the next cycle looks again
  ini.EndCycle();
  unsetenv("CREDENTIALS_DIRECTORY");
}

TEST(SecretMask, ReplacesEverySecretLongestFirst) {
  TSecretMask mask;
  mask.Add("tok-1234");
  mask.Add("tok-1234-long");
  mask.Add("http://h/u?t=tok-1234&ip=1.2.3.4", "http://h/***");
  mask.Add("abc");  // too short to be searched for
  struct Row {
    std::string text, shown;
  };
  const std::vector<Row> rows = {
      {"no secret", "no secret"},
      {"a tok-1234 b tok-1234", "a *** b ***"},
      {"tok-1234-long", "***"},
      {"Updated [Srv1] http://h/u?t=tok-1234&ip=1.2.3.4", "Updated [Srv1] http://h/***"},
      {"abc", "abc"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(mask.Apply(row.text), row.shown);
    EXPECT_EQ(mask.Finds(row.text), row.text != row.shown);
  }
  mask.Clear();
  EXPECT_EQ(mask.Apply("tok-1234"), "tok-1234");
}

TEST(SecretMask, PiecesOfAUrlOrBodyThatLookLikeTokens) {
  struct Row {
    std::string text;
    std::vector<std::string> pieces;
  };
  const std::vector<Row> rows = {
      {"https://dynv6.com/api/update?zone=h&token=tok-2342&ipv4=%s", {"tok-2342"}},
      {"https://user:pw-4711@127.0.0.1:8080/nic?hostname=h&myip=%s", {"pw-4711"}},
      {"{\"apikey\":\"pk1_abc\",\"secretapikey\":\"sk1_def\",\"content\":\"%s\"}",
       {"pk1_abc", "sk1_def"}},
      {"ip=%s&k=env-data-1234", {"env-data-1234"}},
      {"X-Api-Key: hdr-cred-0815", {"hdr-cred-0815"}},
      {"https://freedns.afraid.org/dynamic/update.php?dGhpcyBpcyBhIHRva2Vu",
       {"dGhpcyBpcyBhIHRva2Vu"}},
      {"members.dyndns.org hostname update", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(TokenPieces(row.text), row.pieces);
  }
}
