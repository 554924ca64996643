// The small pure pieces of the administrator's tools: the command line's
// switch forms and unknown options, the hook's environment, safety rule and
// output lines, the journal prefixes and failure lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/LogJournal.h"
#include "platform/host/CommandLine.h"
#include "platform/host/Journal.h"
#include "service/Hook.h"

using Args = std::vector<std::string>;

TEST(AdminPieces, SwitchesInSlashDashAndDoubleDashFormInAnyCase) {
  struct Row {
    Args args;
    std::string name;
    bool found;
  };
  const std::vector<Row> rows = {
      {{"--run"}, "RUN", true},         {{"--Install"}, "INSTALL", true}, {{"-once"}, "ONCE", true},
      {{"x", "/Check"}, "CHECK", true}, {{"---run"}, "RUN", false},       {{"--"}, "RUN", false},
      {{"run"}, "RUN", false},          {{"/STATUSX"}, "STATUS", false},
  };
  for (const auto& row : rows) EXPECT_EQ(HasSwitch(row.args, row.name), row.found) << row.args[0];
}

TEST(AdminPieces, UnknownOptionsAreNamedAndEverythingElseIsNot) {
  const Args known = {"INSTALL", "RUN", "SILENT"};
  struct Row {
    Args args;
    Args unknown;
  };
  const std::vector<Row> rows = {
      {{"/RUN", "--install", "-silent"}, {}},
      {{"/?", "-?", "--help", "-h", "--version", "foo", "?"}, {}},
      {{"/RUNX", "-x", "--verbose", "/", "-"}, {"/RUNX", "-x", "--verbose", "/", "-"}},
      {{"-HELP", "--Version", "-help"}, {"-HELP", "--Version", "-help"}},
  };
  for (const auto& row : rows) EXPECT_EQ(UnknownOptions(row.args, known), row.unknown);
  EXPECT_EQ(FindInfoOption({"-h"}), TInfoOption::Help);
  EXPECT_EQ(FindInfoOption({"-H"}), TInfoOption::None);
}

TEST(AdminPieces, HookEnvironmentCutsTheResultAt150Characters) {
  const std::string answer(200, 'a');
  const std::vector<std::string> env = HookEnvironment("updated", "Srv2", "203.0.113.7", answer);
  const std::vector<std::string> expected = {"ZELVO_EVENT=updated", "ZELVO_SECTION=Srv2",
                                             "ZELVO_ADDRESS=203.0.113.7",
                                             "ZELVO_RESULT=" + std::string(150, 'a')};
  EXPECT_EQ(env, expected);
}

TEST(AdminPieces, HookFileWritableByOthersOrOwnedByAnotherUserIsRefused) {
  struct Row {
    unsigned owner, mode, user;
    bool refused;
  };
  const std::vector<Row> rows = {
      {0, 0755, 0, false},   {0, 0700, 0, false},       {0, 0775, 0, true},    {0, 0757, 0, true},
      {1000, 0755, 0, true}, {1000, 0700, 1000, false}, {0, 0555, 1000, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(!HookRefusal(row.owner, row.mode, row.user).empty(), row.refused)
        << row.owner << " " << std::oct << row.mode << " " << row.user;
  }
  EXPECT_EQ(HookRefusal(0, 0777, 0), "it can be written by other users than its owner");
  EXPECT_EQ(HookRefusal(1000, 0755, 0), "it belongs to user 1000, not to the service's user 0");
}

TEST(AdminPieces, HookOutputBecomesOneLogLinePerNonEmptyLine) {
  struct Row {
    std::string output;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {"", {}},
      {"ok\n", {"ok"}},
      {"a\r\n\nb", {"a", "b"}},
      {"\n\n", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(HookOutputLines(row.output), row.lines) << row.output;
}

TEST(AdminPieces, JournalLinesCarryTheirPriorityOnEveryLine) {
  EXPECT_EQ(JournalText("Updated [Srv1] x", false), "<6>Updated [Srv1] x\n");
  EXPECT_EQ(JournalText("Exception at GET source", true), "<4>Exception at GET source\n");
  EXPECT_EQ(JournalText("a\n\tb", false), "<6>a\n<6>\tb\n");
}

TEST(AdminPieces, FailureLinesAreKnownByTheirFixedStart) {
  struct Row {
    std::string message;
    bool failure;
  };
  const std::vector<Row> rows = {
      {"Exception at GET source http://x/: 10061: Connection refused", true},
      {"Unsuccessful UPDATE [Srv1] http://x/ Response: badauth", true},
      {"UPDATE [Srv1] failed - unable to connect to http://x/", true},
      {"Empty IP string - invalid Prefix or router offline?", true},
      {"Not found Prefix: \"IP\" (Count=1)", true},
      {"Invalid IP - no UPDATE", true},
      {"Zero Interval set - Execution terminated", true},
      {"Hook killed: /x ran longer than 30 seconds", true},
      {"Hook refused: /x: it can be written by other users than its owner", true},
      {"Updated [Srv1] http://x/", false},
      {"IP changed from () to (203.0.113.7)", false},
      {"Hook output: Exception", false},
      {"[Source] data rcvd.: Exception failed", false},
      {"Zelvo Service 1.3.3.0 started. INI file /x", false},
      {"Incomplete IP string \"81.2.3.4\" at the end of a cut-off answer - not taken", true},
      {"Invalid IPv6 string \"fe80::1\" - invalid Prefix or router offline?", true},
      {"[Source1] interface eth0 is down - no IPv4 address", true},
      {"[Source2] interface ppp0 has no public IPv6 address", true},
      {"[Source] connecting: http://interface example/", false},
      {"IPv6 changed from () to (2001:db8::7)", false},
      {"Found [Source1] IPv6: 2001:db8::7", false},
  };
  for (const auto& row : rows) EXPECT_EQ(IsFailureMessage(row.message), row.failure) << row.message;
}
