// The pure pieces of an update request beyond the URL: method names, the
// content type of a body, extra header lines, and the fingerprint and text
// of a hold.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "update/UpdateRequest.h"

TEST(UpdateRequest, MethodInAnyCaseIsSentInCapitals) {
  struct Row {
    std::string setting;
    bool valid;
    std::string method;
  };
  const std::vector<Row> rows = {
      {"", true, "GET"},      {"get", true, "GET"},     {"Post", true, "POST"},
      {"PUT", true, "PUT"},   {"pAtCh", true, "PATCH"}, {"delete", true, "DELETE"},
      {"HEAD", false, ""},    {"PUT ", false, ""},      {"OPTIONS", false, ""},
      {"P\r\nUT", false, ""}, {"GETX", false, ""},
  };
  for (const Row& row : rows) {
    std::string method = "unchanged";
    EXPECT_EQ(ParseMethod(row.setting, method), row.valid) << row.setting;
    EXPECT_EQ(method, row.valid ? row.method : "unchanged") << row.setting;
  }
  for (const char* m : {"POST", "PUT", "PATCH"}) EXPECT_TRUE(MethodSendsBody(m)) << m;
  for (const char* m : {"GET", "DELETE"}) EXPECT_FALSE(MethodSendsBody(m)) << m;
}

TEST(UpdateRequest, ContentTypeFollowsTheSettingOrTheBody) {
  struct Row {
    std::string setting;
    std::string data;
    std::string type;
  };
  const std::vector<Row> rows = {
      {"", R"({"content":"1.2.3.4"})", "application/json"},
      {"", R"(["1.2.3.4"])", "application/json"},
      {"", "ip=1.2.3.4&host=a", "application/x-www-form-urlencoded"},
      {"", " {", "application/x-www-form-urlencoded"},
      {"", "", "application/x-www-form-urlencoded"},
      {"text/plain", R"({"a":1})", "text/plain"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(ContentTypeFor(row.setting, row.data), row.type) << row.data;
}

TEST(UpdateRequest, HeaderLinesNeedANameAndAColon) {
  struct Row {
    std::string line;
    bool valid;
    std::string name;
    std::string value;
  };
  const std::vector<Row> rows = {
      {"Authorization: Bearer abc", true, "Authorization", "Bearer abc"},
      {"X-Api-Key:k", true, "X-Api-Key", "k"},
      {"Auth-API-Token: \t t0k:en ", true, "Auth-API-Token", "t0k:en "},
      {"X-Empty:", true, "X-Empty", ""},
      {": value", false, "", ""},
      {"NoColon value", false, "", ""},
      {"Two Words: v", false, "", ""},
      {"X-A\r: v", false, "", ""},
      {"X-A: v\rInjected: 1", false, "", ""},
      {"X-A: v\nInjected: 1", false, "", ""},
      {std::string("X-A: v\0w", 8), false, "", ""},
      {"X(A): v", false, "", ""},
      // The request's framing is the program's own: never a second line of it.
      {"Content-Length: 0", false, "", ""},
      {"transfer-encoding: chunked", false, "", ""},
      {"HOST: other.example", false, "", ""},
      {"Connection: keep-alive", false, "", ""},
      {"X-Host: h", true, "X-Host", "h"},
      {"Content-Type: text/plain", true, "Content-Type", "text/plain"},
  };
  for (const Row& row : rows) {
    std::pair<std::string, std::string> header;
    ASSERT_EQ(ParseHeaderLine(row.line, header), row.valid) << row.line;
    if (row.valid) {
      EXPECT_EQ(header, std::make_pair(row.name, row.value)) << row.line;
    }
  }
}

TEST(UpdateRequest, FingerprintSeesSettingsButNotState) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  const Entries base = {{"URL", "https://a/?ip=%s"}, {"User", "u"}, {"Pass", "p1"}};
  const std::string print = SettingsFingerprint(base);
  EXPECT_EQ(print.size(), 16u);
  EXPECT_EQ(print.find_first_not_of("0123456789abcdef"), std::string::npos) << print;
  const Entries sameWithState = {{"url", "https://a/?ip=%s"},
                                 {"LastAttmpt", "2026.01.01 00:00:00"},
                                 {"User", "u"},
                                 {"Pass", "p1"},
                                 {"HELD", "badauth"},
                                 {"HeldFor", "0123456789abcdef"},
                                 {"lastupdate", "2026.01.01 00:00:00"}};
  EXPECT_EQ(SettingsFingerprint(sameWithState), print);
  const std::vector<Entries> edits = {
      {{"URL", "https://a/?ip=%s"}, {"User", "u"}, {"Pass", "p2"}},
      {{"URL", "https://a/?ip=%s"}, {"User", "u"}},
      {{"URL", "https://a/?ip=%s"}, {"User", "u"}, {"Pass", "p1"}, {"StatusOK", "good"}},
      {{"URL", "https://a/?ip=%s"}, {"Pass", "p1"}, {"User", "u"}},
      {{"URL", "https://a/?ip=%s"}, {"User", "u"}, {"Pass", ""}, {"p1", ""}},
  };
  for (const Entries& edit : edits) EXPECT_NE(SettingsFingerprint(edit), print);
  for (const char* key : {"LastAttmpt", "lastupdate", "Held", "HELDFOR"})
    EXPECT_TRUE(IsServerStateKey(key)) << key;
  for (const char* key : {"URL", "Pass", "HeldText", "LastIP"}) EXPECT_FALSE(IsServerStateKey(key));
}

TEST(UpdateRequest, HeldTextIsTheAnswersStartOnOneLine) {
  struct Row {
    std::string answer;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"badauth", "badauth"},
      {"\r\n  badauth\r\n", "badauth"},
      {"<xml>\n<Err1>Passwords do not match</Err1>\n</xml>",
       "<xml> <Err1>Passwords do not match</Err1> </xml>"},
      {std::string(400, 'x'), std::string(150, 'x')},
      {" \t\r\n", "fallback"},
  };
  for (const Row& row : rows) EXPECT_EQ(HeldText(row.answer, "fallback"), row.text);
}
