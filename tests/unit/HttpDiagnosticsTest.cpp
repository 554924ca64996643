// The HTTP transfer diagnostics of the service object: the progress filter,
// the failure and authentication lines, the received data and cookie lines,
// in their order and at their levels, with the real clients against the
// loopback test server and a log file in a temporary folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/IniFile.h"
#include "service/Main.h"
#include "support/Harness.h"
#include "support/ReferenceText.h"
#include "support/ServiceFixture.h"
#include "support/TestServer.h"

namespace {

// Fixture that gives each test a service in a fresh temporary folder, logging at level four, plus
// a loopback server. The server answers requests with the replies pushed to it, in the order they
// were pushed.
class HttpDiagnostics : public ::testing::Test {
 protected:
  // Level four is used because the data and cookie lines need it; DataLinesNeedLogLevelFour shows
  // that level three drops them.
  void SetUp() override { UseLogLevel(4); }

  void UseLogLevel(int level) {
    in_.WriteIni("[Source]\nInterval=60\nLog=" + std::to_string(level) + "\n");
    // The INI file was just rewritten, so a new TIniFile is made; otherwise the service would keep
    // the level it read before.
    svc_.IniFile = std::make_unique<TIniFile>(in_.IniPath());  // read afresh
    // As at the service's start: the first line written opens the log
    // stream's file only for the lines after it.
    svc_.WriteLog("");
  }

  // The log file's text with the time stamp of every line removed; a line of
  // a message that runs over several lines stays as it is.
  std::string Messages() {
    // Lines still buffered in the stream would be missing from the file without this flush.
    svc_.LogStream.Flush();
    std::string text = ReadFileOrEmpty(dir_.File("ZelvoSvc.log"));
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // If the last line has no trailing LF, end points at the last character. For "ab", end
      // becomes 1, the line is "ab", and start becomes 2, which ends the loop.
      if (end == std::string::npos) end = text.size() - 1;
      std::string line = text.substr(start, end + 1 - start);
      // Only lines that begin with a stamp are cut, so a continuation line such as "\tline2\n"
      // from a kept multi-line body passes through whole.
      out += HasLogStamp(line) ? line.substr(kLogStampLength) : line;
      start = end + 1;
    }
    return out;
  }

  // Source request as the source chain makes it: Get, then the data lines.
  void SourceRequest(const std::string& url, int reportLevel = 0) {
    // The section name becomes the bracketed prefix of the debug, data and cookie lines.
    svc_.CurrentSection = "Source";
    svc_.SourceURL = url;
    svc_.httpSrc.InputFileMode = false;
    svc_.httpSrc.TimeOut = 10000;
    svc_.httpSrc.ReportLevel = reportLevel;
    svc_.httpSrc.Get(url);
    // True means CR and LF are stripped from the body, so "line1\r\nline2\n" is logged as
    // "line1line2".
    svc_.LogReceivedData(svc_.httpSrc, true);
  }

  // Update request: Get, then the data lines without stripping.
  void UpdateRequest(const std::string& url) {
    svc_.CurrentSection = "Srv1";
    svc_.UpdateURL = url;
    svc_.httpDst.TimeOut = 10000;
    // Clearing the body means a failed Get cannot make LogReceivedData report the previous
    // answer's body; FailedUpdateRepeatsThePreviousCookieOnly depends on this.
    svc_.httpDst.Body.clear();
    svc_.httpDst.Get(url);
    svc_.LogReceivedData(svc_.httpDst, false);
  }

  ServiceInFolder in_{"", false};  // the INI file comes with the log level
  // dir_ and svc_ refer into in_, so in_ has to be declared before them.
  TempDir& dir_ = in_.dir;
  TZelvoSvc& svc_ = in_.svc;
  TestServer server_;
};

TEST_F(HttpDiagnostics, StatusFilterDropsTimerReadAndWriteMessages) {
  struct Row {
    std::string status;
    bool logged;
  };
  // Each row says whether a status gets a debug line at ReportLevel 31. Matching is
  // case-sensitive: "timer on" and "ReadX" are logged, while "Timer On" and "ReadLn ..." are not.
  // The empty status and the short "er" and "L" are dropped, but "Tim" and "Time" are kept.
  const std::vector<Row> rows = {
      {"Timer On", false},    {"ReadLn HTTP/1.0 200 OK", false},
      {"Writeln", false},     {"WriteLn GET / HTTP/1.0", false},
      {"er", false},          {"Tim", true},
      {"Time", true},         {"", false},
      {"L", false},           {"Connecting", true},
      {"Resolve Host", true}, {"Transaction Completed", true},
      {"timer on", true},     {"ReadX", true},
  };
  svc_.CurrentSection = "Source";
  svc_.httpSrc.ReportLevel = 31;
  std::string expected;
  for (const Row& row : rows) {
    svc_.httpStatus(svc_.httpSrc, row.status);
    if (row.logged) expected += "[Source] debug info: " + row.status + "\n";
  }
  svc_.httpSrc.ReportLevel = 0;
  // At ReportLevel 0 even "Connecting", which passed the filter above, writes nothing, so the
  // expected text ends with the rows.
  svc_.httpStatus(svc_.httpSrc, "Connecting");
  EXPECT_EQ(Messages(), expected);
}

TEST_F(HttpDiagnostics, FailureAndAuthenticationLinesComeBeforeTheData) {
  // The replies are used in order: 404 for the first update, then 401 for the source, then 401 for
  // the second update. Any failure writes a "failed" line. A 401 also writes an authentication
  // line naming the source or the server. The body line comes last in each case.
  server_.Push(ScriptedReply::Status(404, "Not Found", "no such host"));
  server_.Push(ScriptedReply::Status(401, "Unauthorized", "login first"));
  server_.Push(ScriptedReply::Status(401, "Unauthorized", "badauth"));
  const std::string src = server_.Url("/status");
  const std::string dst = server_.Url("/nic/update?myip=1.2.3.4");
  UpdateRequest(dst);
  SourceRequest(src);
  UpdateRequest(dst);
  EXPECT_EQ(Messages(), "UPDATE of " + dst + " failed\n" +
                            "[Srv1] data rcvd.: no such host\n"
                            "GET from source URL " +
                            src + " failed\n" + "Authentication with source " + src + " failed\n" +
                            "[Source] data rcvd.: login first\n"
                            "UPDATE of " +
                            dst + " failed\n" + "Authentication with server " + dst + " failed\n" +
                            "[Srv1] data rcvd.: badauth\n");
}

TEST_F(HttpDiagnostics, BodyAndCookieLines) {
  struct Row {
    std::string name;
    ScriptedReply reply;
    bool source;
    std::string lines;
  };
  // The source strips line breaks; the update keeps each break as LF plus TAB, so the final "\n"
  // leaves a trailing "\n\t". An empty body writes no data line, but a cookie still gets its own
  // line.
  const std::vector<Row> rows = {
      {"two lines, stripped", ScriptedReply::Ok("line1\r\nline2\n"), true,
       "[Source] data rcvd.: line1line2\n"},
      {"two lines, kept (each line break as LF and TAB)", ScriptedReply::Ok("line1\r\nline2\n"),
       false, "[Srv1] data rcvd.: line1\n\tline2\n\t\n"},
      {"cookie", ScriptedReply::Ok("ok", "Set-Cookie: SID=42; path=/"), true,
       "[Source] data rcvd.: ok\n[Source] set cookie: SID=42; path=/\n"},
      {"cookie on an update", ScriptedReply::Ok("", "Set-Cookie: u=1"), false,
       "[Srv1] set cookie: u=1\n"},
      {"nothing", ScriptedReply::Ok(""), true, ""},
  };
  for (const Row& row : rows) {
    server_.Push(row.reply);
    // Only the text appended by this row's request is compared.
    const std::string before = Messages();
    if (row.source)
      SourceRequest(server_.Url());
    else
      UpdateRequest(server_.Url());
    EXPECT_EQ(Messages().substr(before.size()), row.lines) << row.name;
  }
}

TEST_F(HttpDiagnostics, FailedUpdateRepeatsThePreviousCookieOnly) {
  server_.Push(ScriptedReply::Ok("first", "Set-Cookie: old=1"));
  ScriptedReply reset;
  reset.Reset = true;
  // The second reply resets the connection, so that Get throws.
  server_.Push(reset);
  UpdateRequest(server_.Url());
  const std::string before = Messages();
  EXPECT_ANY_THROW(UpdateRequest(server_.Url()));
  // The throw skipped the call inside UpdateRequest. The body was cleared, so only the cookie kept
  // from the first reply is logged.
  svc_.LogReceivedData(svc_.httpDst, false);
  EXPECT_EQ(Messages().substr(before.size()), "[Srv1] set cookie: old=1\n");
}

TEST_F(HttpDiagnostics, ProgressLinesFollowTheReportLevel) {
  SourceRequest(server_.Url(), 31);
  EXPECT_EQ(Messages(),
            "[Source] debug info: Resolve Host\n"
            "[Source] debug info: Connecting\n"
            "[Source] debug info: Connected\n"
            "[Source] debug info: Request Sent\n"
            "[Source] debug info: Capture String\n"
            "[Source] debug info: Request Close Socket\n"
            "[Source] debug info: Disconnecting\n"
            "[Source] debug info: Transaction Completed\n");
  const std::string before = Messages();
  // No reply is pushed here, and at level 0 none of the progress statuses reach the log.
  SourceRequest(server_.Url(), 0);
  EXPECT_EQ(Messages(), before);
}

TEST_F(HttpDiagnostics, DataLinesNeedLogLevelFour) {
  UseLogLevel(3);
  const std::string before = Messages();
  server_.Push(ScriptedReply::Status(404, "Not Found", "page", "Set-Cookie: c=1"));
  UpdateRequest(server_.Url());
  // At level three the 404 still gives the failure line, but neither the "page" body nor the
  // cookie.
  EXPECT_EQ(Messages().substr(before.size()), "UPDATE of " + server_.Url() + " failed\n");
}

TEST(StripLineBreaks, RemovesEveryCrAndLf) {
  struct Row {
    std::string in;
    std::string out;
  };
  const std::vector<Row> rows = {
      {"", ""},
      {"\r\n\r\n\n\r", ""},
      {"a\r\nb\nc\rd", "abcd"},
      {"no breaks", "no breaks"},
      {std::string("nul\0kept\t", 9), std::string("nul\0kept\t", 9)},
  };
  for (const Row& row : rows) EXPECT_EQ(StripLineBreaks(row.in), row.out);
}

}  // namespace
