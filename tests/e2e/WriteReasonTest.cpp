// A state write that fails ends the service with the prescribed system-log
// text, followed by the reason the system gave, so that an administrator sees
// why without a second look.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/Harness.h"
#include "support/TestServer.h"

using namespace std::chrono_literals;

TEST(WriteReason, FailedStateWriteNamesTheReasonInTheSystemLog) {
  struct Row {
    const char* Name;
    bool ReadOnly;       // the INI file has no write bit (read-only even for root)
    long FileSizeLimit;  // the service's RLIMIT_FSIZE; 0: none
    const char* Reason;  // strerror text of the failure
  };
  const std::vector<Row> rows = {
      {"read-only INI file", true, 0, "Permission denied"},
      {"file-size limit below the INI file", false, 4096, "File too large"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TestServer server;
    server.SetDefault(ScriptedReply::Ok("Current IP Address: 203.0.113.7"));
    ServiceRun run;
    // A comment block makes the file larger than the size limit.
    run.WriteIni("; " + std::string(8000, 'x') +
                 "\n[Source]\nInterval=3600\nLog=1\nPrefix=Current IP Address: \nURL=" +
                 server.Url() + "\n");
    if (row.ReadOnly) {
      ASSERT_EQ(chmod(run.IniPath().c_str(), 0400), 0);
    }
    run.FileSizeLimit = row.FileSizeLimit;
    const ExitStatus st = run.Run({"/RUN"}, 20s);
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, 3);
    const std::string line = "ZelvoSvc: Service failed on execute: Unable to write to " +
                             run.IniPath() + ": " + row.Reason + "\n";
    EXPECT_NE(run.Stderr().find(line), std::string::npos) << run.Stderr();
  }
}
