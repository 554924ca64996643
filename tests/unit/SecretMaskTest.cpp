// The masking of a section's secrets in server text, and the secrets each
// kind of setting gives: tables of texts and settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/SectionSecrets.h"
#include "log/LogWriter.h"
#include "log/SecretMask.h"

using Texts = std::vector<std::string>;

TEST(SecretMask, EachSecretBecomesStarsWhereverItStands) {
  struct Row {
    std::string name;
    std::string text;
    Texts secrets;
    std::string masked;
  };
  const std::vector<Row> rows = {
      {"quoted back",
       "error: key abcd1234 is not valid",
       {"abcd1234"},
       "error: key *** is not valid"},
      {"every occurrence", "abcd1234/abcd1234", {"abcd1234"}, "***/***"},
      {"the longer of two that start alike", "k=secret-long", {"secret", "secret-long"}, "k=***"},
      {"shorter than four is left", "pin 123 ok", {"123"}, "pin 123 ok"},
      {"exactly four is masked", "pin 1234 ok", {"1234"}, "pin *** ok"},
      {"cut inside the secret at the end", "key abcd12", {"abcd1234"}, "key ***"},
      {"a cut rest under four is left", "key abc", {"abcd1234"}, "key abc"},
      {"case counts", "ABCD1234", {"abcd1234"}, "ABCD1234"},
      {"no secrets", "plain", {}, "plain"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MaskSecrets(row.text, MaskableSecrets(row.secrets)), row.masked);
  }
}

TEST(SecretMask, TheLogLineMasksServerTextOnly) {
  const Texts secrets = MaskableSecrets({"t0ken99"});
  std::string line;
  TLogLineBuilder builder([&line](const std::string& piece) { line += piece; });
  builder.MaskSecretsIn(&secrets);
  const TLogArg own("https://x/?token=t0ken99");
  const TLogArg answer = ServerText("bad t0ken99\r\nnext\x01");
  const TLogArg run = QuotedRun("t0ken99");
  const TLogArg* const args[3] = {&own, &answer, &run};
  builder.AddFormatted("%s answered %s (%s)", args);
  builder.Finish();
  // The program's own text stays as it is; the server's is escaped and masked.
  EXPECT_EQ(line, "https://x/?token=t0ken99 answered bad ***\n\tnext\\x01 (***)\n");
}

TEST(SectionSecrets, EachKindOfSettingGivesItsSecrets) {
  struct Row {
    std::string name;
    Texts found;
    Texts expected;
  };
  const std::vector<Row> rows = {
      {"URL user part and every query value",
       UrlSecrets("https://me:pw-1@h.example:8443/u?hostname=h&Token=t-2&api_key=k-3#f"),
       {"me", "pw-1", "h", "t-2", "k-3"}},
      {"query values as written and decoded, placeholders left out",
       UrlSecrets("https://h.example/u?ip=%s&ip6=%1:s&host=h&t=a%2Fb+c"),
       {"h", "a%2Fb+c", "a/b c"}},
      {"an @ in the path is no user part", UrlSecrets("https://h.example/a@b"), {}},
      {"form values, placeholders left out",
       DataValues("domain=h.example&key=k-4&ip=%s"),
       {"h.example", "k-4"}},
      {"JSON string values",
       DataValues(R"({"name":"h","content":"%1:s","token":"t-\"5"})"),
       {"h", "t-\\\"5"}},
      {"header value and the credential of its scheme",
       HeaderSecrets("Authorization: Bearer abc-6"),
       {"Bearer abc-6", "abc-6"}},
      {"header value of one word", HeaderSecrets("X-Api-Key:  k-7 "), {"k-7"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.found, row.expected);
  }
}
