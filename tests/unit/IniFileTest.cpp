// The INI file: the integer conversion, the line parser and the writer as pure
// functions over text, then TIniFile on real files in a temporary folder
// (missing file, atomic replacement, read-only files, links, modes, 10 MB).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/IniFile.h"
#include "platform/base/Clock.h"
#include "platform/base/Exception.h"
#include "platform/base/Files.h"
#include "service/IniComplete.h"
#include "support/Harness.h"
#include "support/IniReference.h"
#include "support/OpenWatch.h"

namespace {

using namespace std::string_literals;

TEST(IniInteger, ConvertsLikeTheProfileReader) {
  struct Row {
    std::string Text;
    int32_t Expected;
  };
  const int32_t def = -77;
  const std::vector<Row> rows = {
      {"0", 0},
      {"600", 600},
      {"+15", 15},
      {"-2", -2},
      {"007", 7},
      {"   42", 42},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", def},
      {"-2147483649", def},
      {"99999999999999999999", def},
      {"0x1E", 30},
      {"0X1e", 30},
      {"$1E", 30},
      {"x1E", 30},
      {"X1e", 30},
      {"  $10", 16},
      {"$FFFFFFFF", -1},
      {"0xFFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      {"$7FFFFFFF", INT32_MAX},
      {"$00000000F", 15},  // leading zeros do not count against the eight digits
      {"$100000000", def},
      {"0x", def},  // two characters only: no "$" rule, and not a number
      {" 0x1E", def},
      {"$", def},
      {"x", def},
      {"$G", def},
      {"-$10", def},
      {"", def},
      {" ", def},
      {"+", def},
      {"-", def},
      {"15s", def},
      {"15 ", def},
      {"1 5", def},
      {"abc", def},
      {"1.5", def},
      {"\t5", def},
      {"5\0"s, def},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("text: '" + r.Text + "'");
    EXPECT_EQ(StrToIntDef(r.Text, def), r.Expected);
  }
}

TEST(IniParse, FindsValuesByTheFormatRules) {
  struct Row {
    const char* Name;
    std::string Content;
    std::string Section;
    std::string Key;
    bool Found;
    std::string Value;
  };
  const std::string longValue(3000, 'u');
  const std::vector<Row> rows = {
      {"plain", "[Source]\nInterval=600\n", "Source", "Interval", true, "600"},
      {"names ignore case", "[source]\ninterval=600\n", "Source", "Interval", true, "600"},
      {"value keeps its case", "[SOURCE]\nURL=http://A/b\n", "source", "url", true, "http://A/b"},
      {"blanks around name and value", "  [ Source ]  \n  Prefix  =  a b  \n", "Source", "Prefix",
       true, "a b"},
      {"tabs are blanks", "[Source]\n\tLog\t=\t3\t\n", "Source", "Log", true, "3"},
      {"double quotes removed", "[S]\nK=\"  a b \"\n", "S", "K", true, "  a b "},
      {"single quotes removed", "[S]\nK='x'\n", "S", "K", true, "x"},
      {"only one pair removed", "[S]\nK=\"\"x\"\"\n", "S", "K", true, "\"x\""},
      {"mismatched quotes kept", "[S]\nK=\"x'\n", "S", "K", true, "\"x'"},
      {"lone quote kept", "[S]\nK=\"\n", "S", "K", true, "\""},
      {"empty value found", "[Source]\nInterval=\n", "Source", "Interval", true, ""},
      {"empty quotes give empty", "[S]\nK=''\n", "S", "K", true, ""},
      {"value with = kept", "[S]\nURL=http://h/?a=1&b=2\n", "S", "URL", true, "http://h/?a=1&b=2"},
      {"cut to 2,047", "[S]\nK=" + longValue + "\n", "S", "K", true, std::string(2047, 'u')},
      {"quotes removed before the cut", "[S]\nK=\"" + longValue + "\"\n", "S", "K", true,
       std::string(2047, 'u')},
      {"absent key", "[S]\nA=1\n", "S", "B", false, ""},
      {"absent section", "[S]\nA=1\n", "T", "A", false, ""},
      {"key of another section", "[S]\nA=1\n[T]\nB=2\n", "S", "B", false, ""},
      {"key before any section ignored", "A=1\n[S]\n", "S", "A", false, ""},
      {"empty file", "", "S", "A", false, ""},
      {"numbered keys are distinct", "[S]\nURL1=a\nURL=b\nURL10=c\n", "S", "URL1", true, "a"},
      {"no leading-zero match", "[S]\nURL01=a\n", "S", "URL1", false, ""},
      {"semicolon comment is no key", "[S]\n;K=1\n", "S", ";K", false, ""},
      {"hash comment is no key", "[S]\n # K=1\nK=2\n", "S", "K", true, "2"},
      {"hash comment has no key of its own", "[S]\n#K=1\n", "S", "#K", false, ""},
      {"line without = is no key", "[Source]\nInterval\n", "Source", "Interval", false, ""},
      {"line with empty name is no key", "[S]\n=5\n", "S", "", false, ""},
      {"repeated key: first wins", "[S]\nK=1\nK=2\n", "S", "K", true, "1"},
      {"repeated section: first wins", "[S]\nK=1\n[S]\nK=2\n", "S", "K", true, "1"},
      {"repeated section: later one unread", "[S]\nA=1\n[s]\nK=2\n", "S", "K", false, ""},
      {"header text after ] ignored", "[S] ; note\nK=1\n", "S", "K", true, "1"},
      {"header up to the last ]", "[a]b]\nK=1\n", "a]b", "K", true, "1"},
      {"[ without ] is no header", "[S]\n[T\nK=1\n", "S", "K", true, "1"},
      {"CR LF line ends", "[S]\r\nK=1\r\nL=2\r\n", "S", "L", true, "2"},
      {"mixed line ends", "[S]\nK=1\r\nL=2\n", "S", "K", true, "1"},
      {"lone CR stays in the value", "[S]\nK=1\rL=2\n", "S", "K", true, "1\rL=2"},
      {"no final line end", "[S]\nK=last", "S", "K", true, "last"},
      {"CR without LF at the end", "[S]\nK=last\r", "S", "K", true, "last\r"},
      {"NUL bytes in a value", "[S]\nK=a\0b\n"s, "S", "K", true, "a\0b"s},
      {"NUL line before the key", "[S]\n\0\0\0\nK=1\n"s, "S", "K", true, "1"},
      {"high bytes", "[S\xe9]\nK\xff=\xfe\x80\n", "S\xe9", "K\xff", true, "\xfe\x80"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    bool found = !r.Found;
    EXPECT_EQ(IniLookup(r.Content, r.Section, r.Key, found), r.Value);
    EXPECT_EQ(found, r.Found);
  }
}

TEST(IniParse, SectionEntriesInFileOrder) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  const std::string content =
      "[Srv1]\nURL = http://a/ \n; c=1\nPass='x y'\n[Other]\nK=1\n[srv1]\nLate=1\n";
  EXPECT_EQ(IniSectionEntries(content, "SRV1"), (Entries{{"URL", "http://a/"}, {"Pass", "x y"}}));
  EXPECT_EQ(IniSectionEntries(content, "Other"), (Entries{{"K", "1"}}));
  EXPECT_TRUE(IniSectionEntries(content, "Missing").empty());
  EXPECT_TRUE(IniSectionEntries("", "Srv1").empty());
}

TEST(IniParse, SectionExistsOnlyWithKeys) {
  struct Row {
    const char* Name;
    std::string Content;
    std::string Section;
    bool Expected;
  };
  const std::vector<Row> rows = {
      {"section with a key", "[Srv1]\nURL=x\n", "Srv1", true},
      {"key with empty value", "[Srv1]\nURL=\n", "srv1", true},
      {"header without keys", "[Srv1]\n[Srv2]\nURL=x\n", "Srv1", false},
      {"only comments and blanks", "[Srv1]\n; URL=x\n\n   \n", "Srv1", false},
      {"only a hash comment", "[Srv1]\n#URL=https://x/\n", "Srv1", false},
      {"only a line without =", "[Srv1]\nURL\n", "Srv1", false},
      {"missing section", "[Srv1]\nURL=x\n", "Srv2", false},
      {"header at end of file", "[Srv1]", "Srv1", false},
      {"empty first, keys in repeat", "[Srv1]\n[Srv1]\nURL=x\n", "Srv1", false},
      {"leading zero is another name", "[Srv01]\nURL=x\n", "Srv1", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(IniSectionHasKeys(r.Content, r.Section), r.Expected);
  }
}

TEST(IniWrite, ChangesOneLineAndKeepsEveryOtherByte) {
  struct Row {
    const char* Name;
    std::string Content;
    std::string Section;
    std::string Key;
    std::string Value;
    std::string Expected;
  };
  const std::vector<Row> rows = {
      {"new file gets LF", "", "Status", "LastIP", "1.2.3.4", "[Status]\nLastIP=1.2.3.4\n"},
      {"replace value", "[Status]\nLastIP=1.1.1.1\nChanged=x\n", "Status", "LastIP", "2.2.2.2",
       "[Status]\nLastIP=2.2.2.2\nChanged=x\n"},
      {"replace keeps spelling and spacing", "[status]\n  lastip = old  \n", "Status", "LastIP",
       "new", "[status]\n  lastip = new\n"},
      {"replace keeps CR LF", "[S]\r\nK=1\r\nL=2\r\n", "S", "K", "9", "[S]\r\nK=9\r\nL=2\r\n"},
      {"replace last line without line end", "[S]\nK=1", "S", "K", "22", "[S]\nK=22"},
      {"replace the first of repeated keys", "[S]\nK=1\nK=2\n", "S", "K", "3", "[S]\nK=3\nK=2\n"},
      {"replace in the first of repeated sections", "[S]\nK=1\n[S]\nK=2\n", "S", "K", "3",
       "[S]\nK=3\n[S]\nK=2\n"},
      {"add after the last key of the section", "[S]\nA=1\n; note\n\n[T]\nB=2\n", "S", "K", "v",
       "[S]\nA=1\nK=v\n; note\n\n[T]\nB=2\n"},
      {"add right after a bare header", "[Srv1]\n\n[Srv2]\nURL=x\n", "Srv1", "LastAttmpt", "t",
       "[Srv1]\nLastAttmpt=t\n\n[Srv2]\nURL=x\n"},
      {"add to the first of repeated sections", "[S]\nA=1\n[S]\nB=2\n", "S", "K", "v",
       "[S]\nA=1\nK=v\n[S]\nB=2\n"},
      {"add after a last line without line end", "[S]\nA=1", "S", "K", "v", "[S]\nA=1\nK=v\n"},
      {"add in a CR LF file", "[S]\r\nA=1\r\n", "S", "K", "v", "[S]\r\nA=1\r\nK=v\r\n"},
      {"mixed file follows its first line end", "[S]\r\nA=1\n", "S", "K", "v",
       "[S]\r\nA=1\nK=v\r\n"},
      {"new section after a blank line", "[Source]\nInterval=600\n", "Status", "LastIP", "ip",
       "[Source]\nInterval=600\n\n[Status]\nLastIP=ip\n"},
      {"new section, file already ends blank", "[Source]\nInterval=600\n\n", "Status", "LastIP",
       "ip", "[Source]\nInterval=600\n\n[Status]\nLastIP=ip\n"},
      {"new section, no final line end", "[Source]\r\nInterval=600", "Status", "LastIP", "ip",
       "[Source]\r\nInterval=600\r\n\r\n[Status]\r\nLastIP=ip\r\n"},
      {"value cut at its first line break", "[S]\nK=1\nL=2\n", "S", "K", "a\r\nL=evil\n[X]",
       "[S]\nK=a\nL=2\n"},
      {"empty value", "[S]\nK=1\n", "S", "K", "", "[S]\nK=\n"},
      {"binary bytes around stay", "\xff\0x\n[S]\n\0\0\nK=1\x80\n\x01\x02=3\n"s, "S", "K", "2",
       "\xff\0x\n[S]\n\0\0\nK=2\n\x01\x02=3\n"s},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(IniReplace(r.Content, r.Section, r.Key, r.Value), r.Expected);
  }
}

// Random files of INI-ish bytes: the reader never fails, and a written key
// always reads back with the value written.
TEST(IniWrite, RandomContentReadsBackWhatWasWritten) {
  const std::string alphabet = "[]=;# \t\r\n\"'SKsk\0\xff"s;
  std::mt19937 rng(20260101);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<size_t> length(0, 60);
  for (int round = 0; round < 3000; ++round) {
    std::string content;
    for (size_t n = length(rng); n > 0; --n) content += alphabet[pick(rng)];
    SCOPED_TRACE(::testing::PrintToString(content));
    const std::string written = IniReplace(content, "S", "K", "v" + std::to_string(round));
    bool found = false;
    EXPECT_EQ(IniLookup(written, "s", "k", found), "v" + std::to_string(round));
    EXPECT_TRUE(found);
    EXPECT_TRUE(IniSectionHasKeys(written, "S"));
  }
}

TEST(IniWrite, HandlesTenMegabytesAndVeryLongLines) {
  std::string content = "[Big]\n";
  const std::string longLine = "Long=" + std::string(1 << 20, 'x') + "\n";
  content += longLine;
  for (int i = 0; content.size() < (10u << 20); ++i)
    content += "Key" + std::to_string(i) + "=value " + std::to_string(i) + "\n";
  content += "[Status]\nLastIP=1.1.1.1\n";

  bool found = false;
  EXPECT_EQ(IniLookup(content, "Status", "LastIP", found), "1.1.1.1");
  EXPECT_EQ(IniLookup(content, "Big", "Long", found), std::string(2047, 'x'));
  EXPECT_EQ(IniLookup(content, "Big", "Key100000", found), "value 100000");

  const std::string written = IniReplace(content, "Status", "LastIP", "2.2.2.2");
  ASSERT_EQ(written.size(), content.size());
  EXPECT_EQ(written.compare(0, content.size() - 8, content, 0, content.size() - 8), 0);
  EXPECT_EQ(IniLookup(written, "Status", "LastIP", found), "2.2.2.2");
}

class IniFileOnDisk : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string path_ = dir_.File("ZelvoSvc.ini");

  unsigned ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
};

TEST_F(IniFileOnDisk, MissingFileReadsAsDefaults) {
  TIniFile ini(path_);
  EXPECT_EQ(ini.ReadText("Source", "URL", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadNumber("Source", "Timeout", 15), 15);
  EXPECT_FALSE(ini.HasKey("Source", "Interval"));
  EXPECT_FALSE(ini.HasSection("Source"));
}

TEST_F(IniFileOnDisk, ReadsEveryOperation) {
  WriteFileOrDie(path_,
                 "[source]\r\ninterval=\r\nTimeout=abc\r\nCount=-2\r\nProxyPort=0x1E\r\n"
                 "URL=\"http://h/\"\r\n[Srv2]\r\n[Srv3]\r\nURL=x\r\n");
  TIniFile ini(path_);
  EXPECT_TRUE(ini.HasKey("Source", "Interval"));
  EXPECT_EQ(ini.ReadNumber("Source", "Interval", 0), 0);
  EXPECT_EQ(ini.ReadNumber("Source", "Timeout", 15), 15);
  EXPECT_EQ(ini.ReadNumber("Source", "Count", 1), -2);
  EXPECT_EQ(ini.ReadNumber("Source", "ProxyPort", 0), 30);
  EXPECT_EQ(ini.ReadText("Source", "URL", ""), "http://h/");
  EXPECT_EQ(ini.ReadText("Source", "URL1", "none"), "none");
  EXPECT_FALSE(ini.HasSection("Srv2"));
  EXPECT_TRUE(ini.HasSection("SRV3"));
}

TEST_F(IniFileOnDisk, WriteCreatesTheFileAndKeepsOtherLines) {
  TIniFile ini(path_);
  ini.WriteText("Status", "LastIP", "1.2.3.4");
  EXPECT_EQ(ReadFileOrEmpty(path_), "[Status]\nLastIP=1.2.3.4\n");
  EXPECT_EQ(ModeOf(path_), 0600u);

  const std::string before =
      "; managed by hand\r\n[Source]\r\nInterval=600\r\n\xff\0\r\n"s
      "[Srv1]\r\nURL=http://u/?ip=%s\r\n";
  WriteFileOrDie(path_, before);
  ini.WriteText("Srv1", "LastAttmpt", "2024.05.10 12:00:00");
  ini.WriteText("Srv1", "LastAttmpt", "2024.05.10 12:10:00");
  EXPECT_EQ(ReadFileOrEmpty(path_), before + "LastAttmpt=2024.05.10 12:10:00\r\n");
  EXPECT_EQ(ini.ReadText("srv1", "lastattmpt", ""), "2024.05.10 12:10:00");
}

TEST_F(IniFileOnDisk, WriteKeepsModeAndLeavesNoTemporaryFile) {
  WriteFileOrDie(path_, "[Source]\nInterval=600\n");
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  TIniFile ini(path_);
  ini.WriteText("Status", "LastIP", "1.2.3.4");
  EXPECT_EQ(ModeOf(path_), 0640u);
  EXPECT_EQ(ReadFileOrEmpty(path_), "[Source]\nInterval=600\n\n[Status]\nLastIP=1.2.3.4\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"ZelvoSvc.ini"});
}

TEST_F(IniFileOnDisk, WriteKeepsTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  WriteFileOrDie(path_, "[Source]\nInterval=600\n");
  ASSERT_EQ(chown(path_.c_str(), 4321, 4322), 0);
  TIniFile ini(path_);
  ini.WriteText("Source", "Interval", "60");
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(ini.ReadNumber("Source", "Interval", 0), 60);
}

TEST_F(IniFileOnDisk, WriteFollowsASymbolicLink) {
  const std::string target = dir_.File("real.ini");
  WriteFileOrDie(target, "[Source]\nInterval=600\n");
  ASSERT_EQ(chmod(target.c_str(), 0604), 0);
  ASSERT_EQ(symlink("real.ini", path_.c_str()), 0);
  TIniFile ini(path_);
  ini.WriteText("Source", "Interval", "300");

  struct stat st {};
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFileOrEmpty(target), "[Source]\nInterval=300\n");
  EXPECT_EQ(ModeOf(target), 0604u);
}

TEST_F(IniFileOnDisk, ReadOnlyFileFailsWithItsPathEvenForRoot) {
  const std::string before = "[Source]\nInterval=600\n";
  WriteFileOrDie(path_, before);
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  TIniFile ini(path_);
  try {
    ini.WriteText("Status", "LastIP", "1.2.3.4");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + path_);
  }
  EXPECT_EQ(ReadFileOrEmpty(path_), before);
  EXPECT_EQ(ini.ReadNumber("Source", "Interval", 0), 600);
}

TEST_F(IniFileOnDisk, UnwritablePlacesFailWithThePath) {
  struct Row {
    const char* Name;
    std::string Path;
  };
  ASSERT_EQ(mkdir(dir_.File("folder.ini").c_str(), 0700), 0);
  const std::vector<Row> rows = {
      {"missing folder", dir_.File("missing/ZelvoSvc.ini")},
      {"a folder in place of the file", dir_.File("folder.ini")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TIniFile ini(r.Path);
    try {
      ini.WriteText("Status", "LastIP", "1.2.3.4");
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Unable to write to " + r.Path);
    }
  }
}

TEST_F(IniFileOnDisk, TenMegabyteFileReadAndWritten) {
  std::string content = "[Source]\nInterval=600\n[Filler]\n";
  for (int i = 0; content.size() < (10u << 20); ++i)
    content += "Key" + std::to_string(i) + "=" + std::string(100, 'f') + "\n";
  WriteFileOrDie(path_, content);
  TIniFile ini(path_);
  ini.WriteText("Status", "LastIP", "1.2.3.4");
  EXPECT_EQ(ini.ReadText("Status", "LastIP", ""), "1.2.3.4");
  EXPECT_EQ(ini.ReadNumber("Source", "Interval", 0), 600);
  EXPECT_EQ(ReadFileOrEmpty(path_), content + "\n[Status]\nLastIP=1.2.3.4\n");
}

// Section and key names for random files: cases, a bracket, blanks.
const std::vector<std::string> kNames = {"S", "s", "K", "k", "T", "[S", " S ", "SK"};

// Up to 80 bytes of INI-ish text: brackets, separators, line ends, the name
// letters, NUL and a high byte.
std::string RandomIniText(std::mt19937& rng) {
  const std::string alphabet = "[]=;# \t\r\nSKskT\0\xff"s;
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<size_t> length(0, 80);
  std::string text;
  for (size_t n = length(rng); n > 0; --n) text += alphabet[pick(rng)];
  return text;
}

// Expects `index` to be the index a fresh scan of `content` makes.
void ExpectIndexOf(const std::string& content, const std::vector<TIniSection>& index) {
  const std::vector<TIniSection> fresh = IndexSections(content);
  ASSERT_EQ(index.size(), fresh.size());
  for (size_t i = 0; i < fresh.size(); ++i) {
    EXPECT_EQ(index[i].Name, fresh[i].Name);
    EXPECT_EQ(index[i].Begin, fresh[i].Begin);
    EXPECT_EQ(index[i].End, fresh[i].End);
  }
}

// The index of a kept file gives what a scan of the whole text gives, and
// stays right through a chain of writes (random INI-ish files).
TEST(IniIndex, AgreesWithTheWholeTextScanThroughWrites) {
  std::mt19937 rng(20261212);
  std::uniform_int_distribution<size_t> name(0, kNames.size() - 1);
  for (int round = 0; round < 2000; ++round) {
    std::string content = RandomIniText(rng);
    std::vector<TIniSection> index = IndexSections(content);
    for (int step = 0; step < 6; ++step) {
      SCOPED_TRACE(::testing::PrintToString(content));
      const std::string& section = kNames[name(rng)];
      const std::string& key = kNames[name(rng)];
      bool scanned = false;
      bool indexed = false;
      EXPECT_EQ(IndexedLookup(content, index, section, key, indexed),
                IniLookup(content, section, key, scanned));
      EXPECT_EQ(indexed, scanned);
      EXPECT_EQ(IndexedSectionHasKeys(content, index, section),
                IniSectionHasKeys(content, section));
      const std::string value = "v" + std::to_string(step) + (step % 2 ? "]" : "");
      const std::string expected = IniReplace(content, section, key, value);
      content = IndexedReplace(content, index, section, key, value);
      ASSERT_EQ(content, expected);
      ExpectIndexOf(content, index);
    }
  }
}

// Several values written as one edit give the text of writing them one by
// one, and the index moved along agrees with a fresh one (random INI-ish files).
TEST(IniIndex, SeveralValuesInOneEditAgreeWithWritingThemInTurn) {
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<size_t> name(0, kNames.size() - 1);
  std::uniform_int_distribution<int> count(2, 3);
  for (int round = 0; round < 3000; ++round) {
    std::string content = RandomIniText(rng);
    std::vector<TIniSection> index = IndexSections(content);
    const std::string& section = kNames[name(rng)];
    std::vector<std::pair<std::string, std::string>> values;
    std::string expected = content;
    for (int n = count(rng); n > 0; --n) {
      values.emplace_back(kNames[name(rng)], round % 2 ? "v" + std::to_string(n) : "S");
      expected = IniReplace(expected, section, values.back().first, values.back().second);
    }
    SCOPED_TRACE(::testing::PrintToString(content) + " [" + section + "]");
    const TIniEdit edit = PlanIndexedReplaceAll(content, index, section, values);
    ApplyIndexed(content, index, edit);
    ASSERT_EQ(content, expected);
    ExpectIndexOf(content, index);
  }
}

// Stamps come from a clock that ticks in milliseconds: a version changed just
// before it was read could change again within the same tick, unseen by a
// stat, so it is compared by content until its change lies clearly behind.
TEST(IniKeptCopy, StampRulesOutAChangeOnlyWellAfterIt) {
  struct Row {
    const char* Name;
    int64_t ChangedNs;
    int64_t ReadNs;
    bool Exists;
    bool Expected;
  };
  const int64_t t = 1'765'000'000'123'456'789;      // a change stamped in nanoseconds
  const int64_t whole = 1'765'000'000'000'000'000;  // a change stamped in whole seconds
  const std::vector<Row> rows = {
      {"read in the same tick", t, t, true, false},
      {"read 4 ms later", t, t + 4'000'000, true, false},
      {"read 50 ms later", t, t + 50'000'000, true, false},
      {"read 51 ms later", t, t + 51'000'000, true, true},
      {"read a day later", t, t + 86'400'000'000'000, true, true},
      {"clock set back", t, t - 1'000'000'000, true, false},
      {"whole seconds, 1 s later", whole, whole + 1'000'000'000, true, false},
      {"whole seconds, 2.1 s later", whole, whole + 2'100'000'000, true, true},
      {"missing file", 0, 0, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    FileIdentity id;
    id.Exists = r.Exists;
    id.ChangedNs = id.ModifiedNs = r.ChangedNs;
    EXPECT_EQ(StampRulesOutLaterChange(id, r.ReadNs), r.Expected);
  }
}

TEST(IniTemporary, OnlyTheWritersOwnNamesForThatFile) {
  struct Row {
    std::string Name;
    bool Expected;
  };
  const std::vector<Row> rows = {
      {".ZelvoSvc.ini.zelvo-aB3xYz", true},  {".ZelvoSvc.ini.zelvo-000000", true},
      {".ZelvoSvc.ini.zelvo-aB3xY", false},  {".ZelvoSvc.ini.zelvo-aB3xYz0", false},
      {".ZelvoSvc.ini.zelvo-aB3x-z", false}, {".ZelvoSvc.ini.aB3xYz", false},
      {"ZelvoSvc.ini.zelvo-aB3xYz", false},  {".zelvosvc.ini.zelvo-aB3xYz", false},
      {".Other.ini.zelvo-aB3xYz", false},    {"ZelvoSvc.ini", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(IsTemporaryNameFor(r.Name, "ZelvoSvc.ini"), r.Expected);
  }
}

// Edits right after a read, keeping the file's size (so only the stamps and
// the content can tell): in place and by rename, after a read of the file and
// after one of the service's own writes, each seen by the very next read.
TEST_F(IniFileOnDisk, SameSizeEditRightAfterAReadIsSeen) {
  struct Row {
    const char* Name;
    bool Rename;
    bool OwnWriteFirst;
  };
  const std::vector<Row> rows = {
      {"in place after a read", false, false},
      {"in place after an own write", false, true},
      {"by rename after a read", true, false},
      {"by rename after an own write", true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TIniFile ini(path_);
    WriteFileOrDie(path_, "[Source]\nInterval=600\nLog=0\n");
    for (int i = 1; i <= 100; ++i) {
      const std::string digit = std::to_string(i % 10);
      if (r.OwnWriteFirst) ini.WriteText("Status", "LastIP", "1.1.1." + digit);
      ASSERT_EQ(ini.ReadText("Source", "Interval", ""), "600");
      std::string content = ReadFileOrEmpty(path_);
      content.replace(content.find("Log=") + 4, 1, digit);
      if (r.Rename) {
        WriteFileOrDie(path_ + ".new", content);
        ASSERT_EQ(rename((path_ + ".new").c_str(), path_.c_str()), 0);
      } else {
        WriteFileOrDie(path_, content);
      }
      ASSERT_EQ(ini.ReadNumber("Source", "Log", -1), i % 10) << "edit " << i;
    }
  }
}

// A value of the same length is overwritten in place (the file keeps its
// inode); any other change, or a file another program holds open, gets a new
// file swapped in. The content is the same either way.
TEST_F(IniFileOnDisk, SameLengthValueIsOverwrittenInPlace) {
  struct Row {
    const char* Name;
    std::string Value;
    bool HeldOpen;
    bool InPlace;
  };
  const std::vector<Row> rows = {
      {"same length", "2024.05.10 12:10:00", false, true},
      {"longer", "2024.05.10 12:10:00.5", false, false},
      {"shorter", "2024.05.10", false, false},
      {"same length, file open elsewhere", "2024.05.10 12:10:00", true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    const std::string before = "[Source]\nInterval=600\n[Srv1]\nLastAttmpt=2024.05.10 12:00:00\n";
    WriteFileOrDie(path_, before);
    TIniFile ini(path_);
    ASSERT_EQ(ini.ReadText("Srv1", "LastAttmpt", ""), "2024.05.10 12:00:00");
    struct stat old {};
    ASSERT_EQ(stat(path_.c_str(), &old), 0);
    const int reader = r.HeldOpen ? open(path_.c_str(), O_RDONLY) : -1;
    ini.WriteText("Srv1", "LastAttmpt", r.Value);
    if (reader >= 0) close(reader);
    struct stat now {};
    ASSERT_EQ(stat(path_.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino == old.st_ino, r.InPlace);
    EXPECT_EQ(ReadFileOrEmpty(path_),
              "[Source]\nInterval=600\n[Srv1]\nLastAttmpt=" + r.Value + "\n");
    EXPECT_EQ(ini.ReadText("Srv1", "LastAttmpt", ""), r.Value);
  }
}

// Values written together land in one write: in place when they are all of
// the same length and lie within one 512-byte sector, else by replacing the file.
TEST_F(IniFileOnDisk, SeveralValuesOfASectionLandInOneWrite) {
  struct Row {
    const char* Name;
    std::string Padding;  // a comment between the two keys
    std::vector<std::pair<std::string, std::string>> Values;
    bool InPlace;
  };
  const std::string ip = "LastIP";
  const std::string changed = "Changed";
  const std::vector<Row> rows = {
      {"same lengths, one sector", "", {{ip, "5.6.7.8"}, {changed, "2024.05.10 12:10:00"}}, true},
      {"same lengths, across a sector",
       "; " + std::string(600, 'c') + "\n",
       {{ip, "5.6.7.8"}, {changed, "2024.05.10 12:10:00"}},
       false},
      {"one longer", "", {{ip, "15.6.7.8"}, {changed, "2024.05.10 12:10:00"}}, false},
      {"a new key", "", {{ip, "5.6.7.8"}, {"LastIP6", "2001:db8::1"}}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    const std::string head = "[Source]\nInterval=600\n[Status]\nLastIP=1.2.3.4\n" + r.Padding;
    WriteFileOrDie(path_, head + "Changed=2024.05.10 12:00:00\n[Srv1]\nURL=u\n");
    TIniFile ini(path_);
    ASSERT_EQ(ini.ReadText("Status", ip, ""), "1.2.3.4");
    struct stat old {};
    ASSERT_EQ(stat(path_.c_str(), &old), 0);
    std::string expected = ReadFileOrEmpty(path_);
    for (const auto& [key, value] : r.Values) expected = IniReplace(expected, "Status", key, value);
    ini.WriteTexts("Status", r.Values);
    struct stat now {};
    ASSERT_EQ(stat(path_.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino == old.st_ino, r.InPlace);
    EXPECT_EQ(ReadFileOrEmpty(path_), expected);
    for (const auto& [key, value] : r.Values) EXPECT_EQ(ini.ReadText("Status", key, ""), value);
    EXPECT_EQ(ini.ReadText("Srv1", "URL", ""), "u");
  }
}

// The content version lets a caller keep what it made from the text: it
// stays while the text stays (a touch included) and moves with every change.
TEST_F(IniFileOnDisk, ContentVersionMovesWithTheTextOnly) {
  WriteFileOrDie(path_, "[Source]\nInterval=600\n[Status]\nLastIP=1.2.3.4\n");
  TIniFile ini(path_);
  const uint64_t first = ini.ContentVersion();
  EXPECT_EQ(ini.ReadText("Status", "LastIP", ""), "1.2.3.4");
  EXPECT_EQ(ini.ContentVersion(), first);
  struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), later, 0), 0);  // same bytes, new stamp
  EXPECT_EQ(ini.ContentVersion(), first);
  ini.WriteText("Status", "LastIP", "5.6.7.8");
  const uint64_t written = ini.ContentVersion();
  EXPECT_NE(written, first);
  WriteFileOrDie(path_, "[Source]\nInterval=600\n[Status]\nLastIP=9.9.9.9\n");  // same size
  EXPECT_NE(ini.ContentVersion(), written);
  EXPECT_EQ(ini.ReadText("Status", "LastIP", ""), "9.9.9.9");
  const uint64_t edited = ini.ContentVersion();
  ASSERT_EQ(unlink(path_.c_str()), 0);
  EXPECT_NE(ini.ContentVersion(), edited);
}

// Bytes this process has read through read(2) so far.
long long BytesReadByThisProcess() {
  std::ifstream io("/proc/self/io");
  std::string field;
  long long value = 0;
  while (io >> field >> value)
    if (field == "rchar:") return value;
  return -1;
}

TEST_F(IniFileOnDisk, UnchangedFileIsNotReadAgain) {
  std::string content = "[Source]\nInterval=600\nLog=1\n";
  for (int n = 1; n <= 300; ++n)
    content += "[Srv" + std::to_string(n) + "]\nURL=http://127.0.0.1/?n=" + std::to_string(n) +
               "&ip=%s\nMinInterval=300\n";
  WriteFileOrDie(path_, content);
  TIniFile ini(path_);
  ini.WriteText("Status", "LastIP", "1.2.3.4");  // our own write: the copy is current
  const long long before = BytesReadByThisProcess();
  for (int n = 1; n <= 300; ++n) {
    const std::string section = "Srv" + std::to_string(n);
    ASSERT_TRUE(ini.HasSection(section));
    ASSERT_EQ(ini.ReadNumber(section, "MinInterval", 0), 300);
    ASSERT_EQ(ini.ReadNumber("Source", "Log", 0), 1);
  }
  const long long read = BytesReadByThisProcess() - before;
  EXPECT_LT(read, static_cast<long long>(content.size())) << read << " bytes read";
  EXPECT_EQ(ini.ReadText("Status", "LastIP", ""), "1.2.3.4");
}

TEST_F(IniFileOnDisk, WriteOverAChangedFileKeepsTheChange) {
  WriteFileOrDie(path_, "[Source]\nInterval=600\n");
  TIniFile ini(path_);
  ASSERT_EQ(ini.ReadNumber("Source", "Interval", 0), 600);
  // Saved by rename after the read: the write must build on this version.
  WriteFileOrDie(path_ + ".new", "[Source]\nInterval=300\nLog=2\n");
  ASSERT_EQ(rename((path_ + ".new").c_str(), path_.c_str()), 0);
  ini.WriteText("Status", "LastIP", "1.2.3.4");
  EXPECT_EQ(ReadFileOrEmpty(path_), "[Source]\nInterval=300\nLog=2\n\n[Status]\nLastIP=1.2.3.4\n");
}

// A file without [Source] Interval is an editor's half-written save by the
// service's rule: the write waits for the complete file (or gives up after
// 2 s and reports it).
TEST_F(IniFileOnDisk, HalfWrittenFileIsWaitedForOrLeftAlone) {
  const std::string partial = "[Srv1]\nURL=http://h/\n[Source]\nLog=1\n";
  const std::string full = partial + "Interval=600\n";
  std::vector<std::string> skipped;
  {
    WriteFileOrDie(path_, partial);
    TIniFile ini(path_, IniFileIsComplete);
    ini.OnWriteSkipped = [&](const std::string& s, const std::string& k) {
      skipped.push_back(s + "/" + k);
    };
    std::thread editor([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the editor is slow
      WriteFileOrDie(path_, full);
    });
    const int64_t start = MonotonicMs();
    ini.WriteText("Srv1", "LastAttmpt", "t1");
    editor.join();
    EXPECT_LT(MonotonicMs() - start, 1900);
    EXPECT_EQ(ReadFileOrEmpty(path_),
              "[Srv1]\nURL=http://h/\nLastAttmpt=t1\n[Source]\nLog=1\nInterval=600\n");
    EXPECT_TRUE(skipped.empty());
  }
  {
    WriteFileOrDie(path_, partial);
    TIniFile ini(path_, IniFileIsComplete);
    ini.OnWriteSkipped = [&](const std::string& s, const std::string& k) {
      skipped.push_back(s + "/" + k);
    };
    const int64_t start = MonotonicMs();
    ini.WriteText("Srv1", "LastAttmpt", "t2");
    EXPECT_GE(MonotonicMs() - start, 2000);
    EXPECT_LT(MonotonicMs() - start, 4000);
    EXPECT_EQ(ReadFileOrEmpty(path_), partial);
    EXPECT_EQ(skipped, std::vector<std::string>{"Srv1/LastAttmpt"});
  }
}

// In a child whose file-size limit is below the file's size, the write fails;
// exit code 0 when it failed with the path and left no temporary file.
int FailWriteAtSizeLimit(const std::string& dir, const std::string& path) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit small{1024, RLIM_INFINITY};
  if (setrlimit(RLIMIT_FSIZE, &small) != 0) return 10;
  TIniFile ini(path);
  try {
    ini.WriteText("Status", "LastIP", "1.2.3.4");
    return 11;
  } catch (const Exception& e) {
    if (e.Message() != "Unable to write to " + path) return 12;
  }
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++entries;
  }
  return entries == 1 ? 0 : 13;
}

TEST_F(IniFileOnDisk, FailedWriteLeavesNoTemporaryFile) {
  const std::string before = "[Source]\nInterval=600\nFill=" + std::string(4000, 'f') + "\n";
  WriteFileOrDie(path_, before);
  const ExitStatus child = RunInChild([&] { return FailWriteAtSizeLimit(dir_.Path(), path_); });
  ASSERT_TRUE(child.Exited);
  EXPECT_EQ(child.Code, 0);
  EXPECT_EQ(ReadFileOrEmpty(path_), before);
}

TEST_F(IniFileOnDisk, StaleTemporariesOfThisFileAreRemoved) {
  WriteFileOrDie(path_, "[Source]\nInterval=600\n");
  WriteFileOrDie(dir_.File(".ZelvoSvc.ini.zelvo-k1ll3d"), "[Source]\nPass=secret\n");
  WriteFileOrDie(dir_.File(".ZelvoSvc.ini.zelvo-Q9w8e7"), "");
  WriteFileOrDie(dir_.File(".ZelvoSvc.ini.k1ll3d"), "not ours");
  ASSERT_EQ(mkdir(dir_.File(".ZelvoSvc.ini.zelvo-folder").c_str(), 0700), 0);
  TIniFile ini(path_);
  EXPECT_EQ(ini.RemoveStaleTemporaries(), 2);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".ZelvoSvc.ini.k1ll3d", ".ZelvoSvc.ini.zelvo-folder",
                                             "ZelvoSvc.ini"}));
}

}  // namespace

// In a cycle a read is a look-up in the section's key map: it gives what the
// scan of the whole text gives, for random files and after writes made in the
// cycle (which change the map of their section).
TEST_F(IniFileOnDisk, CycleKeyMapsAgreeWithTheScanThroughWrites) {
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<size_t> name(0, kNames.size() - 1);
  for (int round = 0; round < 60; ++round) {
    // A complete file (with [Source] Interval first), so that writes do not wait.
    std::string content = "[Source]\nInterval=1\n" + RandomIniText(rng);
    WriteFileOrDie(path_, content);
    TIniFile ini(path_);
    ini.BeginCycle();
    for (int step = 0; step < 4; ++step) {
      SCOPED_TRACE(::testing::PrintToString(content));
      for (const std::string& section : kNames) {
        EXPECT_EQ(ini.HasSection(section), IniSectionHasKeys(content, section)) << section;
        for (const std::string& key : kNames) {
          bool found = false;
          const std::string value = IniLookup(content, section, key, found);
          EXPECT_EQ(ini.ReadText(section, key, "<none>"), found ? value : "<none>")
              << section << " " << key;
          EXPECT_EQ(ini.HasKey(section, key), found) << section << " " << key;
        }
      }
      const std::string& section = kNames[name(rng)];
      const std::string& key = kNames[name(rng)];
      const std::string value = "v" + std::to_string(step);
      ini.WriteText(section, key, value);
      content = IniReplace(content, section, key, value);
      ASSERT_EQ(ReadFileOrEmpty(path_), content);
    }
    ini.EndCycle();
  }
}

// In a cycle the file is looked at once per step: a change made by another
// program shows at the next step, and a write in the same step still lands
// on top of it (never undoing it). After the cycle every read looks again.
TEST_F(IniFileOnDisk, CycleLooksAtTheFileOncePerStep) {
  WriteFileOrDie(path_, "[Source]\nInterval=1\nLog=1\n[Srv1]\nURL=a\n");
  TIniFile ini(path_);
  ini.BeginCycle();
  EXPECT_EQ(ini.ReadText("Source", "Log", ""), "1");
  WriteFileOrDie(path_, "[Source]\nInterval=1\nLog=22\n[Srv1]\nURL=a\n");
  EXPECT_EQ(ini.ReadText("Source", "Log", ""), "1") << "the same step: the kept copy";
  ini.NewStep();
  EXPECT_EQ(ini.ReadText("Source", "Log", ""), "22") << "the next step looks again";
  WriteFileOrDie(path_, "[Source]\nInterval=1\nLog=333\n[Srv1]\nURL=a\n");
  ini.WriteText("Srv1", "LastAttmpt", "2026.12.12 23:00:00");
  EXPECT_EQ(ReadFileOrEmpty(path_),
            "[Source]\nInterval=1\nLog=333\n[Srv1]\nURL=a\nLastAttmpt=2026.12.12 23:00:00\n");
  EXPECT_EQ(ini.ReadText("Source", "Log", ""), "333") << "a write looks at the file";
  ini.EndCycle();
  WriteFileOrDie(path_, "[Source]\nInterval=1\nLog=4444\n");
  EXPECT_EQ(ini.ReadText("Source", "Log", ""), "4444") << "outside a cycle: every read";
}

// A cycle's in-place writes are in the file at once, each before the flush
// that EndCycle makes; a write that replaces the file is durable on its own.
TEST_F(IniFileOnDisk, CycleWritesAreInTheFileBeforeTheCommit) {
  WriteFileOrDie(path_, "[Source]\nInterval=1\n[Srv1]\nLastAttmpt=2026.01.01 00:00:00\n");
  TIniFile ini(path_);
  ini.BeginCycle();
  ini.WriteText("Srv1", "LastAttmpt", "2026.12.12 23:59:59");  // in place
  EXPECT_EQ(ReadFileOrEmpty(path_),
            "[Source]\nInterval=1\n[Srv1]\nLastAttmpt=2026.12.12 23:59:59\n");
  ini.WriteText("Srv1", "LastUpdate", "2026.12.12 23:59:59");  // a new key: a new file
  EXPECT_EQ(ReadFileOrEmpty(path_),
            "[Source]\nInterval=1\n[Srv1]\nLastAttmpt=2026.12.12 23:59:59\n"
            "LastUpdate=2026.12.12 23:59:59\n");
  EXPECT_NO_THROW(ini.EndCycle());
  EXPECT_NO_THROW(ini.EndCycle()) << "nothing left to flush";
}

// An editor's save between two in-place writes of one cycle, which come
// without a look at the file between them: the second write lands in the
// editor's file (the new one, after a rename) on top of its change, and the
// flush at the cycle's end goes to that file. A same-size save in place
// shows only in the file's stamp.
TEST_F(IniFileOnDisk, CycleWriteAfterAnEditorsSaveLandsInTheSavedFile) {
  enum class Save { ByRename, InPlace };
  struct Row {
    const char* Name;
    Save How;
    std::string Interval;  // the editor's change
  };
  const std::vector<Row> rows = {
      {"by rename", Save::ByRename, "Interval=2"},
      {"by rename, longer", Save::ByRename, "Interval=20"},
      {"in place, same size", Save::InPlace, "Interval=2"},
      {"in place, longer", Save::InPlace, "Interval=20"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    WriteFileOrDie(path_,
                   "[Source]\nInterval=1\n[Srv1]\nLastAttmpt=2026.01.01 00:00:00\n"
                   "LastUpdate=2026.01.01 00:00:00\n");
    TIniFile ini(path_);
    ini.BeginCycle();
    ini.WriteText("Srv1", "LastAttmpt", "2026.12.13 09:00:00");
    std::string edited = ReadFileOrEmpty(path_);
    edited.replace(edited.find("Interval=1"), 10, r.Interval);
    if (r.How == Save::InPlace) {
      WriteFileOrDie(path_, edited);
    } else {
      WriteFileOrDie(path_ + "~", edited);
      ASSERT_EQ(rename((path_ + "~").c_str(), path_.c_str()), 0);
    }
    struct stat saved {};
    ASSERT_EQ(stat(path_.c_str(), &saved), 0);
    ini.WriteText("Srv1", "LastUpdate", "2026.12.13 09:00:01");
    const std::string expected = IniReplace(edited, "Srv1", "LastUpdate", "2026.12.13 09:00:01");
    EXPECT_EQ(ReadFileOrEmpty(path_), expected);
    struct stat now {};
    ASSERT_EQ(stat(path_.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, saved.st_ino) << "written into the editor's file, in place";
    EXPECT_EQ(ini.ReadText("Source", "Interval", ""), r.Interval.substr(9));
    EXPECT_NO_THROW(ini.EndCycle());
    EXPECT_EQ(DescriptorsOpenOn(getpid(), path_), 0);
    EXPECT_EQ(ReadFileOrEmpty(path_), expected);
  }
}

// A cycle may hold the file open between its writes, never after it: not in
// the wait that follows EndCycle, not once the file object is gone, and not
// when a write must replace the whole file (whose check of the file it
// displaces would take a descriptor of ours for an editor saving into it,
// put the file back and, after 2 s, give the write up).
TEST_F(IniFileOnDisk, CycleLeavesNoDescriptorOfTheFileOpen) {
  struct Row {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Writes;  // [Srv1] keys and values
    bool EndCycle;
  };
  const std::vector<Row> rows = {
      {"in-place writes",
       {{"LastAttmpt", "2026.12.13 09:00:00"}, {"LastUpdate", "2026.12.13 09:00:00"}},
       true},
      {"in-place writes, then a new key",
       {{"LastAttmpt", "2026.12.13 09:00:00"},
        {"Hold", "1"},
        {"LastUpdate", "2026.12.13 09:00:00"}},
       true},
      {"a value of another length between in-place writes",
       {{"LastAttmpt", "2026.12.13 09:00:00"},
        {"LastAttmpt", "2026.12.13"},
        {"LastUpdate", "2026.12.13 09:00:00"}},
       true},
      {"the file object goes within the cycle", {{"LastAttmpt", "2026.12.13 09:00:00"}}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    std::string content =
        "[Source]\nInterval=1\n[Srv1]\nLastAttmpt=2026.01.01 00:00:00\n"
        "LastUpdate=2026.01.01 00:00:00\n";
    WriteFileOrDie(path_, content);
    {
      TIniFile ini(path_);
      bool skipped = false;
      ini.OnWriteSkipped = [&skipped](const std::string&, const std::string&) { skipped = true; };
      ini.BeginCycle();
      for (const auto& [key, value] : r.Writes) {
        ini.WriteText("Srv1", key, value);
        content = IniReplace(content, "Srv1", key, value);
        EXPECT_EQ(ReadFileOrEmpty(path_), content) << key;
        EXPECT_LE(DescriptorsOpenOn(getpid(), path_), 1) << key;
      }
      EXPECT_FALSE(skipped) << "a write gave way to our own descriptor";
      if (r.EndCycle) {
        EXPECT_NO_THROW(ini.EndCycle());
        EXPECT_EQ(DescriptorsOpenOn(getpid(), path_), 0);
      }
    }
    EXPECT_EQ(DescriptorsOpenOn(getpid(), path_), 0);
    EXPECT_EQ(ReadFileOrEmpty(path_), content);
  }
}

// The in-place writes of a cycle and their flush share one open of the file;
// outside a cycle every write opens it (and is durable when it returns).
TEST_F(IniFileOnDisk, CycleWritesAndTheirFlushOpenTheFileOnce) {
  struct Row {
    const char* Name;
    bool InCycle;
    int Opens;
  };
  const std::vector<Row> rows = {{"in a cycle", true, 1}, {"outside a cycle", false, 3}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    WriteFileOrDie(path_,
                   "[Source]\nInterval=1\n[Status]\nLastIP=192.0.2.1\n[Srv1]\n"
                   "LastAttmpt=2026.01.01 00:00:00\nLastUpdate=2026.01.01 00:00:00\n");
    TIniFile ini(path_);
    ASSERT_EQ(ini.ReadText("Status", "LastIP", ""), "192.0.2.1");
    OpenWatch opens(dir_.Path(), "ZelvoSvc.ini");
    // The watch is read after each step: the kernel merges an open with the
    // one before it while that is still unread.
    if (r.InCycle) ini.BeginCycle();
    ini.WriteText("Status", "LastIP", "192.0.2.2");
    (void)opens.Opens();
    ini.NewStep();
    EXPECT_EQ(ini.ReadText("Srv1", "LastAttmpt", ""), "2026.01.01 00:00:00");
    ini.WriteText("Srv1", "LastAttmpt", "2026.12.13 09:00:00");
    (void)opens.Opens();
    ini.WriteText("Srv1", "LastUpdate", "2026.12.13 09:00:00");
    (void)opens.Opens();
    if (r.InCycle) ini.EndCycle();
    EXPECT_EQ(opens.Opens(), r.Opens);
    EXPECT_EQ(ReadFileOrEmpty(path_),
              "[Source]\nInterval=1\n[Status]\nLastIP=192.0.2.2\n[Srv1]\n"
              "LastAttmpt=2026.12.13 09:00:00\nLastUpdate=2026.12.13 09:00:00\n");
  }
}
