// Secrets outside the INI file, run by the built service against loopback
// servers: every secret key in its File form, the lookup in
// $CREDENTIALS_DIRECTORY before the INI's folder, a rotated token used at the
// next cycle, each refused file or variable with no request sent, "${NAME}",
// a key given both ways, and no secret in any output of a run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/net/Base64.h"
#include "support/Harness.h"
#include "support/ListenerClient.h"
#include "support/Steps.h"
#include "support/TestServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kIp = "203.0.113.7";

// "Source" without a source URL (the address comes from "Status"), a stored
// address and a change stamp a minute old.
std::string Head(const std::string& extra = "") {
  return "[Source]\nInterval=3600\nLog=4\n" + extra + "[Status]\nLastIP=" + kIp +
         "\nChanged=" + StampFromNow(-60) + "\n";
}

// Writes a secret file with `mode` (the umask left out).
void WriteSecret(const std::string& path, const std::string& content, mode_t mode = 0600) {
  WriteFileOrDie(path, content);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// `text` with "{DIR}" replaced by `dir`.
std::string WithDir(std::string text, const std::string& dir) {
  const size_t at = text.find("{DIR}");
  return at == std::string::npos ? text : text.replace(at, 5, dir);
}

}  // namespace

TEST(SecretFiles, EachSecretKeyReadFromItsFile) {
  struct Row {
    std::string name;
    std::string keys;     // of [Srv1] after URL (or instead of it); {URL} stands for the server's
    std::string file;     // the content of "secret" beside the INI file
    std::string request;  // a part of the request the server must receive
  };
  const std::vector<Row> rows = {
      {"PassFile, first line only, CR LF dropped", "User=u\nPassFile=secret\n",
       "p\r\nsecond line\n", "Authorization: Basic dTpw\r\n"},
      {"UserFile", "UserFile=secret\nPass=p\n", "u\n", "Authorization: Basic dTpw\r\n"},
      {"Header1File, and a Header2 after it is still read",
       "Header1File=secret\nHeader2=X-Two: 2\n", "Authorization: Bearer tok-9\n",
       "Authorization: Bearer tok-9\r\nX-Two: 2\r\n"},
      {"DataFile, the whole file with its line breaks", "Method=POST\nDataFile=secret\n",
       "{\"ip\":\"%s\",\n\"key\":\"k-1\"}\n",
       "\r\n\r\n{\"ip\":\"203.0.113.7\",\n\"key\":\"k-1\"}\n"},
      {"URLFile", "URLFile=secret\n", "{URL}/nic?token=t-5&ip=%s\n",
       "GET /nic?token=t-5&ip=203.0.113.7 HTTP/1.0\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestServer server;
    server.SetDefault(ScriptedReply::Ok("good"));
    ServiceRun run;
    std::string file = row.file;
    if (file.rfind("{URL}", 0) == 0) file = server.Url("") + file.substr(5);
    WriteSecret(run.Dir() + "/secret", file);
    const bool urlInFile = Contains(row.keys, "URLFile");
    run.WriteIni(Head() + "[Srv1]\n" + (urlInFile ? "" : "URL=" + server.Url("/nic?ip=%s") + "\n") +
                 row.keys + "StatusOK=good\n");
    RunUntil(run, "Updated [Srv1]");
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_TRUE(Contains(server.Requests()[0], row.request)) << server.Requests()[0];
    EXPECT_FALSE(Value(run, "Srv1", "LastUpdate").empty());
  }
}

TEST(SecretFiles, SourceKeysReadFromTheirFiles) {
  TestServer page;
  page.SetDefault(ScriptedReply::Ok("Address: 198.51.100.4"));
  ServiceRun run;
  WriteSecret(run.Dir() + "/url", page.Url("/ip?key=s-3") + "\n");
  WriteSecret(run.Dir() + "/pass", "p\n");
  run.WriteIni(
      "[Source]\nInterval=3600\nLog=1\nURLFile=url\nUser=u\nPassFile=pass\nPrefix=Address: \n");
  RunUntil(run, "IP changed from () to (198.51.100.4)");
  ASSERT_EQ(page.RequestCount(), 1u);
  EXPECT_EQ(RequestLine(page.Requests()[0]), "GET /ip?key=s-3 HTTP/1.0");
  EXPECT_TRUE(HasHeader(page.Requests()[0], "Authorization: Basic dTpw"));
}

TEST(SecretFiles, CredentialsDirectoryComesBeforeTheIniFolder) {
  struct Row {
    std::string name;
    bool inCredentials;  // "pass" also in $CREDENTIALS_DIRECTORY
    std::string header;  // the Authorization line sent
  };
  const std::vector<Row> rows = {
      {"the credential wins", true, "Authorization: Basic dTpjcmVk"},           // u:cred
      {"without it the INI's folder", false, "Authorization: Basic dTppbmk="},  // u:ini
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestServer server;
    server.SetDefault(ScriptedReply::Ok("good"));
    ServiceRun run;
    TempDir credentials;
    if (row.inCredentials) WriteSecret(credentials.File("pass"), "cred\n", 0400);
    WriteSecret(run.Dir() + "/pass", "ini\n");
    run.Env = {"CREDENTIALS_DIRECTORY=" + credentials.Path()};
    run.WriteIni(Head() + "[Srv1]\nURL=" + server.Url("/?ip=%s") +
                 "\nUser=u\nPassFile=pass\nStatusOK=good\n");
    RunUntil(run, "Updated [Srv1]");
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_TRUE(HasHeader(server.Requests()[0], row.header)) << server.Requests()[0];
  }
}

TEST(SecretFiles, ARotatedTokenIsUsedAtTheNextCycle) {
  TestServer server;
  server.SetDefault(ScriptedReply::Ok("good"));
  ServiceRun run;
  WriteSecret(run.Dir() + "/token", "Authorization: Bearer old-1\n");
  // MaxInterval 1: every cycle of one second sends an update.
  run.WriteIni("[Source]\nInterval=1\nLog=1\n[Status]\nLastIP=" + std::string(kIp) +
               "\nChanged=" + StampFromNow(-60) + "\n[Srv1]\nURL=" + server.Url("/?ip=%s") +
               "\nHeader1File=token\nMaxInterval=1\nStatusOK=good\n");
  run.Start();
  ASSERT_TRUE(server.WaitForRequests(1, kStepLimit));
  WriteSecret(run.Dir() + "/token", "Authorization: Bearer new-2\n");
  const bool rotated = ServiceRun::WaitUntil(
      [&] {
        const std::vector<std::string> requests = server.Requests();
        return HasHeader(requests.back(), "Authorization: Bearer new-2");
      },
      kStepLimit);
  Stop(run);
  EXPECT_TRUE(rotated);
  EXPECT_TRUE(HasHeader(server.Requests()[0], "Authorization: Bearer old-1"));
}

TEST(SecretFiles, ARefusedSecretSendsNoRequest) {
  struct Row {
    std::string name;
    std::string keys;  // of [Srv1] after URL
    std::string file;  // content of "pass" beside the INI ("" for none)
    mode_t mode;
    std::string line;  // the failure line after "UPDATE [Srv1] failed - "; {DIR} the run's folder
  };
  const std::string big(64 * 1024 + 1, 'x');
  const std::vector<Row> rows = {
      {"missing", "PassFile=pass\n", "", 0600, "PassFile {DIR}/pass: missing"},
      {"missing, absolute", "PassFile=/nonexistent/zelvo-pass\n", "", 0600,
       "PassFile /nonexistent/zelvo-pass: missing"},
      {"empty", "PassFile=pass\n", "\n", 0600, "PassFile {DIR}/pass: empty"},
      {"larger than 64 KiB", "PassFile=pass\n", big, 0600,
       "PassFile {DIR}/pass: larger than 64 KiB"},
      {"readable by the group", "PassFile=pass\n", "p\n", 0640,
       "PassFile {DIR}/pass: readable by other users (chmod 600)"},
      {"writable by others", "PassFile=pass\n", "p\n", 0602,
       "PassFile {DIR}/pass: writable by other users (chmod 600)"},
      {"a folder", "PassFile=.\n", "", 0600, "PassFile {DIR}/.: not a regular file"},
      {"both ways", "Pass=p\nPassFile=pass\n", "p\n", 0600,
       "Pass and PassFile are both given: keep one"},
      {"an unset variable", "Pass=${ZELVO_TEST_UNSET}\n", "", 0600,
       "Pass ${ZELVO_TEST_UNSET}: not set"},
      {"an empty variable", "Pass=${ZELVO_TEST_EMPTY}\n", "", 0600,
       "Pass ${ZELVO_TEST_EMPTY}: empty"},
      {"a header file missing", "Header1File=pass\n", "", 0600, "Header1File {DIR}/pass: missing"},
      {"a URL file missing", "URLFile=pass\n", "", 0600, "URLFile {DIR}/pass: missing"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestServer server;
    server.SetDefault(ScriptedReply::Ok("good"));
    ServiceRun run;
    if (!row.file.empty()) WriteSecret(run.Dir() + "/pass", row.file, row.mode);
    run.Env = {"ZELVO_TEST_EMPTY="};
    const bool urlInFile = Contains(row.keys, "URLFile");
    run.WriteIni(Head() + "[Srv1]\n" + (urlInFile ? "" : "URL=" + server.Url("/?ip=%s") + "\n") +
                 "User=u\n" + row.keys + "StatusOK=good\n[Srv2]\nURL=" + server.Url("/two?ip=%s") +
                 "\nStatusOK=good\n");
    const std::string line = "UPDATE [Srv1] failed - " + WithDir(row.line, run.Dir());
    // The service goes on with the next server.
    RunUntil(run, "Updated [Srv2]");
    EXPECT_EQ(run.CountLog(line), 1) << run.Log();
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(RequestLine(server.Requests()[0]), "GET /two?ip=203.0.113.7 HTTP/1.0");
    EXPECT_EQ(Value(run, "Srv1", "LastAttmpt"), "");
  }
  if (geteuid() == 0) {
    TestServer server;
    ServiceRun run;
    WriteSecret(run.Dir() + "/pass", "p\n");
    ASSERT_EQ(chown((run.Dir() + "/pass").c_str(), 65534, 65534), 0);
    run.WriteIni(Head() + "[Srv1]\nURL=" + server.Url("/?ip=%s") +
                 "\nUser=u\nPassFile=pass\nStatusOK=good\n");
    RunUntil(run, "UPDATE [Srv1] failed - PassFile " + run.Dir() +
                      "/pass: owned by user 65534, not by the service's user 0 or root (chown)");
    EXPECT_EQ(server.RequestCount(), 0u);
  }
}

TEST(SecretFiles, ARefusedSourceSecretFetchesNothing) {
  TestServer page;
  page.SetDefault(ScriptedReply::Ok("Address: 198.51.100.4"));
  ServiceRun run;
  WriteSecret(run.Dir() + "/pass", "p\n", 0644);
  run.WriteIni("[Source]\nInterval=3600\nLog=1\nURL=" + page.Url("/") +
               "\nUser=u\nPassFile=pass\nPrefix=Address: \n");
  RunUntil(run, "GET source [Source] failed - PassFile " + run.Dir() +
                    "/pass: readable by other users (chmod 600)");
  EXPECT_EQ(page.RequestCount(), 0u);
  EXPECT_EQ(Value(run, "Status", "LastIP"), "");
}

TEST(SecretFiles, AWholeValueNamesAnEnvironmentVariableAndAnyOtherDollarStaysLiteral) {
  struct Row {
    std::string name;
    std::string keys;
    std::string header;  // a line the request holds
  };
  const std::vector<Row> rows = {
      {"Pass from the environment", "User=u\nPass=${ZELVO_TEST_PASS}\n",
       "Authorization: Basic dTpw"},  // u:p
      {"a header line from the environment", "Header1=${ZELVO_TEST_HEADER}\n", "X-Api-Key: k-7"},
      {"a dollar inside a value stays literal", "User=u\nPass=$p\n",
       "Authorization: Basic dTokcA=="},  // u:$p
      {"more than the reference stays literal", "Header1=X-Key: ${ZELVO_TEST_PASS}\n",
       "X-Key: ${ZELVO_TEST_PASS}"},
      {"no valid name stays literal", "User=u\nPass=${1X}\n",
       "Authorization: Basic dTokezFYfQ=="},  // u:${1X}
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestServer server;
    server.SetDefault(ScriptedReply::Ok("good"));
    ServiceRun run;
    run.Env = {"ZELVO_TEST_PASS=p", "ZELVO_TEST_HEADER=X-Api-Key: k-7"};
    run.WriteIni(Head() + "[Srv1]\nURL=" + server.Url("/?ip=%s") + "\n" + row.keys +
                 "StatusOK=good\n");
    RunUntil(run, "Updated [Srv1]");
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_TRUE(HasHeader(server.Requests()[0], row.header)) << server.Requests()[0];
  }
}

// Secrets from a file beside the INI, from $CREDENTIALS_DIRECTORY and from the
// environment; the server quotes them all back and the hook dumps its
// environment: no output of the run, no state and no tool shows any of them.
TEST(SecretFiles, NoOutputOfARunShowsASecret) {
  const std::vector<std::string> secrets = {
      "pw-file-4711",  "hdr-cred-0815", "tok-url-2342",
      "env-data-1234", "env-user-9876", Base64Encode("env-user-9876:pw-file-4711")};
  TestServer server;
  const std::string quoted =
      "badauth good pw-file-4711 X-Api-Key: hdr-cred-0815 tok-url-2342 env-data-1234 "
      "env-user-9876 Authorization: Basic " +
      Base64Encode("env-user-9876:pw-file-4711");
  server.Push(ScriptedReply::Status(401, "Unauthorized", quoted));
  server.SetDefault(ScriptedReply::Ok(quoted));
  ServiceRun run;
  TempDir credentials;
  WriteSecret(credentials.File("hdr"), "X-Api-Key: hdr-cred-0815\n", 0400);
  WriteSecret(run.Dir() + "/pass", "pw-file-4711\n");
  const std::string base = server.Url("");
  WriteSecret(run.Dir() + "/url", base + "/nic?token=tok-url-2342&ip=%s\n");
  // The hook runs from its open descriptor ($0 is /dev/fd/N): it names its
  // output file in full.
  WriteSecret(run.Dir() + "/hook.sh", "#!/bin/sh\nenv >>'" + run.Dir() + "/hook.env'\n", 0700);
  run.Env = {"CREDENTIALS_DIRECTORY=" + credentials.Path(), "ZELVO_DATA=ip=%s&k=env-data-1234",
             "ZELVO_USER=env-user-9876"};
  // Srv1 is answered with 401 and a stop text that quotes the secrets (held);
  // Srv2 is updated.
  const std::string server1 =
      "URLFile=url\nUser=${ZELVO_USER}\nPassFile=pass\n"
      "Header1File=hdr\nMethod=POST\nData=${ZELVO_DATA}\n";
  run.WriteIni("[Source]\nInterval=3600\nLog=4\nHook=hook.sh\n[Status]\nLastIP=" +
               std::string(kIp) + "\nChanged=" + StampFromNow(-60) + "\n[Srv1]\n" + server1 +
               "StatusStop=badauth\nStatusOK=good\n[Srv2]\n" + server1 + "StatusOK=good\n");
  RunUntil(run, "Updated [Srv2]");
  ASSERT_TRUE(ServiceRun::WaitUntil(
      [&] { return Count(ReadFileOrEmpty(run.Dir() + "/hook.env"), "ZELVO_EVENT=") >= 2; },
      kStepLimit));
  ASSERT_EQ(server.RequestCount(), 2u);
  // The secrets were sent.
  for (const auto& secret : {"tok-url-2342", "hdr-cred-0815", "env-data-1234"})
    EXPECT_TRUE(Contains(server.Requests()[1], secret)) << secret;
  // The tools run through a link to the program, so they read its INI file.
  ServiceRun status;
  fs::remove(status.ExePath());
  fs::create_symlink(run.ExePath(), status.ExePath());
  ASSERT_TRUE(status.Run({"/STATUS"}, kStepLimit).Exited);
  ServiceRun check;
  fs::remove(check.ExePath());
  fs::create_symlink(run.ExePath(), check.ExePath());
  check.Env = run.Env;
  ASSERT_TRUE(check.Run({"/CHECK"}, kStepLimit).Exited);
  const std::vector<std::pair<std::string, std::string>> outputs = {
      {"log", run.Log()},
      {"standard output", run.Stdout()},
      {"standard error", run.Stderr()},
      {"INI file", run.Ini()},
      {"hook environment", ReadFileOrEmpty(run.Dir() + "/hook.env")},
      {"/STATUS", status.Stdout() + status.Stderr()},
      {"/CHECK", check.Stdout() + check.Stderr()},
  };
  // The log shows the lines with the URL as its host only.
  EXPECT_TRUE(Contains(run.Log(), "Updated [Srv2] POST " + base + "/***")) << run.Log();
  EXPECT_FALSE(Value(run, "Srv1", "Held").empty());
  for (const auto& [name, text] : outputs) {
    for (const auto& secret : secrets)
      EXPECT_FALSE(Contains(text, secret)) << name << ": " << secret;
  }
  // Nothing else was left in the folders.
  for (const auto& entry : fs::directory_iterator(run.Dir())) {
    const std::string file = entry.path().filename();
    if (file == "url" || file == "pass") continue;
    const std::string text = ReadFileOrEmpty(entry.path());
    for (const auto& secret : secrets)
      EXPECT_FALSE(Contains(text, secret)) << file << ": " << secret;
  }
}

// A stop answer holds the server until its settings change: a fixed secret
// file is such a change, though the INI file stays as it is.
TEST(SecretFiles, AFixedSecretFileReleasesAHold) {
  TestServer server;
  server.Push(ScriptedReply::Ok("badauth"));
  server.SetDefault(ScriptedReply::Ok("good"));
  ServiceRun run;
  WriteSecret(run.Dir() + "/pass", "wrong\n");
  run.WriteIni("[Source]\nInterval=1\nLog=1\n[Status]\nLastIP=" + std::string(kIp) +
               "\nChanged=" + StampFromNow(-60) + "\n[Srv1]\nURL=" + server.Url("/?ip=%s") +
               "\nUser=u\nPassFile=pass\nStatusStop=badauth\nStatusOK=good\n");
  run.Start();
  ASSERT_TRUE(run.WaitForLog("UPDATE [Srv1] held", kStepLimit)) << run.Log();
  WriteSecret(run.Dir() + "/pass", "right-one\n");
  EXPECT_TRUE(
      run.WaitForLog("UPDATE [Srv1] hold released: the settings of [Srv1] changed", kStepLimit))
      << run.Log();
  EXPECT_TRUE(run.WaitForLog("Updated [Srv1]", kStepLimit)) << run.Log();
  Stop(run);
  ASSERT_EQ(server.RequestCount(), 2u);
  EXPECT_TRUE(HasHeader(server.Requests()[1], "Authorization: Basic dTpyaWdodC1vbmU="));
  EXPECT_EQ(Value(run, "Srv1", "Held"), "");
}

// The listener's trigger token from a file: taken as the token, and a refused
// file starts no listener (it never falls back to no token).
TEST(SecretFiles, ListenTokenFromItsFile) {
  struct Row {
    std::string name;
    mode_t mode;
    std::string line;  // the log line that shows the outcome; {DIR} the run's folder
  };
  const std::vector<Row> rows = {
      {"taken", 0600, "Listening on "},
      {"refused", 0644,
       "not started: ListenTokenFile {DIR}/listen-token: readable by other users (chmod 600)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ServiceRun run;
    const std::string listen = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    WriteSecret(run.Dir() + "/listen-token", "trig-tok-5151\n", row.mode);
    run.WriteIni("[Source]\nInterval=3600\nLog=1\nListen=" + listen +
                 "\nListenTokenFile=listen-token\n");
    run.Start();
    ASSERT_TRUE(run.WaitForLog(WithDir(row.line, run.Dir()), kStepLimit)) << run.Log();
    if (row.mode == 0600) {
      EXPECT_EQ(PostTrigger(listen, "wrong").Status, 401);
      EXPECT_EQ(PostTrigger(listen, "trig-tok-5151").Status, 202);
      EXPECT_TRUE(run.WaitForLog("Cycle triggered by 127.0.0.1:", kStepLimit)) << run.Log();
    } else {
      EXPECT_EQ(PostTrigger(listen, "trig-tok-5151").Status, 0);
    }
    Stop(run);
    EXPECT_FALSE(Contains(run.Log(), "trig-tok-5151"));
  }
}
