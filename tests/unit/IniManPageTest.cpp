// The man page zelvo.ini(5) against the program's key table: every key of
// every section family has an item in the part of the page for its sections.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "config/IniNames.h"
#include "service/IniKeys.h"
#include "support/Harness.h"

namespace {

// The part of the page that documents a section family.
std::string PartTitle(const TSectionSpec& spec) {
  const std::string name = spec.Name;
  if (name == IniName::Source) return "SOURCE SECTIONS";
  if (name == IniName::Srv) return "SERVER SECTIONS";
  if (name == IniName::Status) return "THE STATUS SECTION";
  return "";
}

// The bold words of each item's first line (".TP" then ".B Key" or
// ".BR User \", \" Pass"), by the ".SH" part they stand in.
std::map<std::string, std::set<std::string>> ItemWords(const std::string& page) {
  std::map<std::string, std::set<std::string>> words;
  std::istringstream lines(page);
  std::string line, part;
  bool itemStart = false;
  while (std::getline(lines, line)) {
    if (line.rfind(".SH ", 0) == 0) {
      part = line.substr(4);
      if (part.size() >= 2 && part.front() == '"') part = part.substr(1, part.size() - 2);
    } else if (itemStart && (line.rfind(".B ", 0) == 0 || line.rfind(".BR ", 0) == 0)) {
      std::istringstream tokens(line.substr(line.find(' ') + 1));
      for (std::string token; tokens >> token;) {
        if (token.size() >= 2 && token.front() == '"' && token.back() == '"') continue;
        words[part].insert(token);
      }
    }
    itemStart = line == ".TP";
  }
  return words;
}

}  // namespace

TEST(IniManPage, EveryKeyOfTheTableIsDocumentedWithItsSections) {
  const std::string page = ReadFileOrEmpty(ZELVO_SOURCE_DIR "/docs/zelvo.ini.5");
  ASSERT_FALSE(page.empty());
  const auto words = ItemWords(page);
  for (const TSectionSpec& spec : KnownSections()) {
    const std::string part = PartTitle(spec);
    SCOPED_TRACE(std::string(spec.Name) + (spec.Numbered ? "N" : "") + " in " + part);
    ASSERT_FALSE(part.empty()) << "a section family the page has no part for";
    ASSERT_TRUE(words.count(part)) << "no items in .SH " << part;
    for (const TKeySpec& key : spec.Keys)
      EXPECT_TRUE(words.at(part).count(key.Name)) << key.Name << " is not documented";
  }
}
