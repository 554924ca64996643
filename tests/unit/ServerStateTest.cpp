// The one reader of a server's stored state: the contract for a stamp that
// cannot be read, the check that reads a stamp only when a rule needs it,
// and the hold read apart from its writing. Tables over small INI files.
#include "update/ServerState.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "config/IniFile.h"
#include "config/TimeStamp.h"
#include "source/ClientSettings.h"
#include "support/Harness.h"

namespace {

double At(const std::string& stamp) {
  double value = 0;
  EXPECT_EQ(DecodeTimeStamp(stamp, value), TStampParse::Ok) << stamp;
  return value;
}

// A TIniFile over `text` in its own folder.
struct IniOf {
  explicit IniOf(const std::string& text) {
    WriteFileOrDie(dir.File("z.ini"), text);
    ini = std::make_unique<TIniFile>(dir.File("z.ini"));
  }
  TempDir dir;
  std::unique_ptr<TIniFile> ini;
};

}  // namespace

TEST(ServerState, AStampReadsAsItsValueOrRaisesTheCyclesFailure) {
  struct Row {
    const char* name;
    std::string value;  // written as LastUpdate; "-" for no key
    double expected;
    std::string failure;  // "" when the stamp reads
  };
  const std::vector<Row> rows = {
      {"missing key is never", "-", 0, ""},
      {"empty value is never", "", 0, ""},
      {"a stamp", "2026.12.12 11:00:00", At("2026.12.12 11:00:00"), ""},
      {"month 13", "2026.13.12 11:00:00", 0, "Invalid argument to date encode"},
      {"hour 25", "2026.12.12 25:00:00", 0, "Invalid argument to time encode"},
      {"words", "yesterday", 0, "Invalid argument to date encode"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    IniOf file("[Srv1]\nURL=http://a.example/?ip=%s\n" +
               (row.value == "-" ? std::string() : "LastUpdate=" + row.value + "\n"));
    if (row.failure.empty()) {
      EXPECT_EQ(ReadStamp(*file.ini, "Srv1", "LastUpdate"), row.expected);
      continue;
    }
    try {
      ReadStamp(*file.ini, "Srv1", "LastUpdate");
      ADD_FAILURE() << "no failure";
    } catch (const TUnreadableStamp& e) {
      EXPECT_EQ(std::string(e.what()), row.failure);
      EXPECT_EQ(e.Text, row.value);
    }
  }
}

// A stamp that no rule of the decision reaches is never parsed: the cycle
// goes on where MinInterval decides first, and stops where a rule needs it.
TEST(ServerState, TheCheckReadsAStampOnlyWhenARuleNeedsIt) {
  const double now = At("2026.12.12 12:00:00");
  const std::string head =
      "[Status]\nLastIP=203.0.113.7\nChanged=2026.12.12 11:00:00\n"
      "[Srv1]\nURL=http://a.example/?ip=%s\n";
  struct Row {
    const char* name;
    std::string server;
    bool triggered;  // a trigger after an address change
    bool throws;
    TUpdateReason reason;
    bool due;
    bool insideMinInterval;
  };
  const std::vector<Row> rows = {
      {"MinInterval holds: a bad LastUpdate is not read",
       "LastAttmpt=2026.12.12 11:59:00\nMinInterval=600\nLastUpdate=bad\n", false, false,
       TUpdateReason::HeldByMinInterval, false, false},
      {"no MinInterval: the bad LastUpdate stops the cycle",
       "LastAttmpt=2026.12.12 11:59:00\nLastUpdate=bad\n", false, true, TUpdateReason::None, false,
       false},
      {"a bad LastAttmpt is read first", "LastAttmpt=bad\n", false, true, TUpdateReason::None,
       false, false},
      {"changed after the update", "LastUpdate=2026.12.12 10:00:00\n", false, false,
       TUpdateReason::AddressChanged, true, false},
      {"up to date", "LastUpdate=2026.12.12 11:30:00\n", false, false, TUpdateReason::None, false,
       false},
      {"a trigger updates inside MinInterval after a change",
       "LastAttmpt=2026.12.12 11:59:00\nMinInterval=600\nLastUpdate=2026.12.12 10:00:00\n", true,
       false, TUpdateReason::HeldByMinInterval, true, true},
      {"a trigger without a change waits for MinInterval",
       "LastAttmpt=2026.12.12 11:59:00\nMinInterval=600\nLastUpdate=2026.12.12 11:30:00\n", true,
       false, TUpdateReason::HeldByMinInterval, false, false},
      {"a trigger reads the stamps MinInterval skipped",
       "LastAttmpt=2026.12.12 11:59:00\nMinInterval=600\nLastUpdate=bad\n", true, true,
       TUpdateReason::None, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    IniOf file(head + row.server);
    TServerStateReader reader(*file.ini, "Srv1");
    if (row.throws) {
      EXPECT_THROW(CheckServerState(reader, now, row.triggered), TUnreadableStamp);
      continue;
    }
    const TServerCheck check = CheckServerState(reader, now, row.triggered);
    EXPECT_EQ(check.Decision.Reason, row.reason);
    EXPECT_EQ(check.Due, row.due);
    EXPECT_EQ(check.InsideMinInterval, row.insideMinInterval);
  }
}

// /STATUS reads every value at once: an unreadable stamp anywhere is the
// same failure the cycle would stop on.
TEST(ServerState, TheWholeStateRaisesOnAnyUnreadableStamp) {
  const std::string head = "[Status]\nLastIP=203.0.113.7\n";
  struct Row {
    const char* name;
    std::string text;
    bool throws;
  };
  const std::vector<Row> rows = {
      {"all readable",
       "Changed=2026.12.12 11:00:00\n[Srv1]\nURL=http://a/?ip=%s\nLastUpdate=2026.12.12 10:00:00\n",
       false},
      {"bad Changed", "Changed=x\n[Srv1]\nURL=http://a/?ip=%s\n", true},
      {"bad Changed6 of a family the server does not send",
       "Changed6=x\n[Srv1]\nURL=http://a/?ip=%s\n", false},
      {"bad Changed6 of a family it sends", "Changed6=x\n[Srv1]\nURL=http://a/?ip6=%1:s\n", true},
      {"bad LastAttmpt", "[Srv1]\nURL=http://a/?ip=%s\nLastAttmpt=2026.02.30 10:00:00\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    IniOf file(head + row.text);
    if (row.throws) {
      EXPECT_THROW(ReadServerState(*file.ini, "Srv1"), TUnreadableStamp);
    } else {
      EXPECT_NO_THROW(ReadServerState(*file.ini, "Srv1"));
    }
  }
}

// Reading the hold writes nothing; the hold is written and released by
// functions of their own.
TEST(ServerState, TheHoldIsReadApartFromItsWriting) {
  IniOf file("[Source]\nInterval=60\n[Srv1]\nURL=http://a.example/?ip=%s\nUser=me\n");
  TIniFile& ini = *file.ini;
  EXPECT_EQ(HoldOf(ini, "Srv1"), THold::None);
  WriteHold(ini, "Srv1", "badauth");
  EXPECT_EQ(HoldOf(ini, "Srv1"), THold::Held);
  EXPECT_EQ(ini.ReadText("Srv1", "Held", ""), "badauth");
  // A state key written later does not end the hold; a setting does.
  ini.WriteText("Srv1", "LastAttmpt", "2026.12.12 11:00:00");
  EXPECT_EQ(HoldOf(ini, "Srv1"), THold::Held);
  ini.WriteText("Srv1", "User", "you");
  const std::string before = ReadFileOrEmpty(file.dir.File("z.ini"));
  EXPECT_EQ(HoldOf(ini, "Srv1"), THold::Released);
  EXPECT_EQ(ReadFileOrEmpty(file.dir.File("z.ini")), before);
  ReleaseHold(ini, "Srv1");
  EXPECT_EQ(HoldOf(ini, "Srv1"), THold::None);
  EXPECT_EQ(ini.ReadText("Srv1", "HeldFor", ""), "");
}

// The decision reads "URL" and "Data" once, to know the families the server
// sends; the update sends what the decision read. A URL file rotated between
// the two is used from the next decision on, never half in one update.
TEST(ServerState, TheUpdateSendsTheUrlAndDataTheDecisionRead) {
  IniOf file(
      "[Status]\nLastIP=203.0.113.7\nChanged=2026.12.12 11:00:00\n"
      "[Srv1]\nURLFile=url\nMethod=POST\nData=ip=%s\n");
  const std::string urlFile = file.dir.File("url");
  WriteFileOrDie(urlFile, "http://a.example/?ip=%s\n");
  chmod(urlFile.c_str(), 0600);
  struct Row {
    const char* name;
    bool fromDecision;
    std::string url;
  };
  const std::vector<Row> rows = {
      {"the texts the decision read", true, "http://a.example/?ip=203.0.113.7"},
      {"no texts: the session reads them now", false, "http://b.example/?ip=203.0.113.7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileOrDie(urlFile, "http://a.example/?ip=%s\n");
    TServerStateReader reader(*file.ini, "Srv1");
    (void)reader.Changed();
    ASSERT_NE(reader.Texts(), nullptr);
    EXPECT_EQ(reader.Texts()->Url.Value, "http://a.example/?ip=%s");
    EXPECT_EQ(reader.Texts()->Data.Value, "ip=%s");
    WriteFileOrDie(urlFile, "http://b.example/?ip=%s\n");
    TSecretMask mask;
    const TUpdateInput input{
        *file.ini, "Srv1", {"203.0.113.7", ""}, &mask, row.fromDecision ? reader.Texts() : nullptr};
    const TStep step = ProtocolOf(*file.ini, "Srv1")->Start(input)->Begin();
    ASSERT_EQ(step.Kind, TStepKind::Send);
    EXPECT_EQ(step.Request.Url, row.url);
    EXPECT_EQ(step.Request.Body, "ip=203.0.113.7");
    // A URL from a file is a secret: lines show only its scheme and host.
    EXPECT_EQ(mask.Apply(row.url), HiddenUrl(row.url));
  }
}
