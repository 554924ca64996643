// /CHECK's rules for secrets: a key given both ways, the File forms known to
// the key table and to the gap rule, each refused file named with section,
// key and line, a file that only a credential gives, an unset variable, and
// one suggestion per file for the secrets that stand in it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/host/Process.h"
#include "service/Check.h"
#include "service/CheckSecrets.h"
#include "service/IniKeys.h"
#include "support/Harness.h"

namespace {

std::vector<std::string> Lines(const std::vector<TFinding>& findings) {
  std::vector<std::string> lines;
  for (const auto& f : findings) lines.push_back(FindingLine(f));
  return lines;
}

}  // namespace

TEST(CheckSecrets, TextRulesForTheFileForms) {
  struct Row {
    std::string ini;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/\nPass=p\nPassFile=pass\n",
       {"line 6: error: [Srv1] Pass and PassFile are both given: the request would not be sent "
        "(keep one)"}},
      // An empty plain key is no second value.
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/\nPass=\npassfile=pass\n", {}},
      // The File form continues a numbered list.
      {"[Source]\nInterval=60\nURLFile=u\nURL1File=u1\nURL2=https://y/\n[Srv1]\n"
       "URLFile=u\nHeader1File=h\nHeader2=X-A: b\nDataFile=d\nUserFile=u\n",
       {}},
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/\nHeader1File=\nHeader2=X-A: b\n",
       {"line 6: warning: [Srv1] Header2 is never read: the list ends at Header1, which is "
        "missing or empty"}},
      // Keys without a File form stay unknown.
      {"[Source]\nInterval=60\nProxyFile=p\n[Srv1]\nURL=https://x/\nURL1File=u\n",
       {"line 3: warning: [Source] unknown key \"ProxyFile\": did you mean \"Proxy\"?",
        "line 6: warning: [Srv1] unknown key \"URL1File\": did you mean \"CAFile\"?"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ini);
    EXPECT_EQ(Lines(CheckIniText(row.ini)), row.lines);
  }
}

TEST(CheckSecrets, FileFormsAndVariablesAreCheckedAsTheServiceReadsThem) {
  TempDir dir;
  const std::string ini = dir.File("ZelvoSvc.ini");
  for (const auto& [name, mode] :
       {std::pair<const char*, mode_t>{"good", 0600}, {"open", 0644}, {"empty", 0600}}) {
    WriteFileOrDie(dir.File(name), std::string(name) == "empty" ? "" : "s3cr3t\n");
    chmod(dir.File(name).c_str(), mode);
  }
  setenv("ZELVO_CHECK_SET", "x", 1);
  unsetenv("CREDENTIALS_DIRECTORY");
  struct Row {
    std::string keys;  // of [Srv1], from line 4 on
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {"PassFile=good\nUser=${ZELVO_CHECK_SET}\n", {}},
      {"PassFile=" + dir.File("good") + "\n", {}},
      {"PassFile=open\n",
       {"line 4: error: [Srv1] PassFile " + dir.File("open") +
        ": readable by other users (chmod 600): the request would not be sent"}},
      {"DataFile=empty\n",
       {"line 4: error: [Srv1] DataFile " + dir.File("empty") +
        ": empty: the request would not be sent"}},
      {"PassFile=/nonexistent/pass\n",
       {"line 4: error: [Srv1] PassFile /nonexistent/pass: missing: the request would not be "
        "sent"}},
      {"PassFile=cred-pass\n",
       {"line 4: warning: [Srv1] PassFile \"cred-pass\" is not in " + dir.Path() +
        ": the service finds it only as a systemd credential (LoadCredential=cred-pass:...)"}},
      {"Pass=${ZELVO_CHECK_UNSET}\n",
       {"line 4: warning: [Srv1] Pass ${ZELVO_CHECK_UNSET}: not set here: the service needs it "
        "in its own environment (Environment= or EnvironmentFile= of its unit)"}},
      {"Pass=p\n",
       {"line 4: warning: [Srv1] Pass stands in the INI file, which the service rewrites with "
        "its state: put it in a file of its own (PassFile=, also a systemd credential) or in "
        "the environment (Pass=${NAME})"}},
      // One warning for the file, however many secrets stand in it.
      {"Pass=p\nHeader1=Authorization: Bearer t\nHeader2=X-Trace: 1\nData={\"apikey\":\"k\"}\n"
       "[Srv2]\nURL=https://y/?token=t&ip=%s\nUser=u\n",
       {"line 4: warning: [Srv1] Pass and 3 more secrets stand in the INI file, which the "
        "service rewrites with its state: put each in a file of its own (PassFile=, also a "
        "systemd credential) or in the environment (Pass=${NAME})"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.keys);
    const std::string content = "[Source]\nInterval=60\n[Srv1]\n" + row.keys;
    EXPECT_EQ(Lines(CheckSecretSources(content, ini, ServiceUserId())), row.lines);
  }
  unsetenv("ZELVO_CHECK_SET");
}
