// The race branches of the write protocol, each driven on purpose: a test's
// hook acts as another program at the one step of a write where its change
// decides the branch, and the INI file must keep the other program's edit
// and still get the service's value.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/IniFile.h"
#include "platform/base/Files.h"
#include "support/Harness.h"

namespace {

// Acts once, at the first time the write reaches `step`; the hook goes with
// this object.
class ActOnceAt {
 public:
  ActOnceAt(TWriteStep step, std::function<void()> act) {
    SetWriteStepHook([this, step, act = std::move(act)](TWriteStep reached, const std::string&) {
      if (reached != step || acted_) return;
      acted_ = true;
      act();
    });
  }
  ~ActOnceAt() { SetWriteStepHook({}); }
  ActOnceAt(const ActOnceAt&) = delete;
  ActOnceAt& operator=(const ActOnceAt&) = delete;
  bool Acted() const { return acted_; }

 private:
  bool acted_ = false;
};

void SaveByRename(const std::string& path, const std::string& content) {
  WriteFileOrDie(path + ".editor~", content);
  ASSERT_EQ(rename((path + ".editor~").c_str(), path.c_str()), 0);
}

std::vector<std::string> FolderNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

// An editor's save that lands after the write checked the file and before it
// exchanged its new file in: the exchange displaces the editor's version, the
// check of what it displaced finds it changed and puts it back, and the write
// is made again over it.
TEST(WriteRace, ASaveJustBeforeTheExchangeIsPutBackAndWrittenOver) {
  struct Row {
    const char* Name;
    std::string Saved;  // the editor's version
    bool ByRename;
  };
  const std::string before = "[Source]\nInterval=600\nLog=1\n";
  const std::vector<Row> rows = {
      {"in place, another size", "[Source]\nInterval=600\nLog=12\n", false},
      // Same size, likely within the same clock tick: only the bytes tell.
      {"in place, the same size", "[Source]\nInterval=600\nLog=2\n", false},
      {"by rename", "[Source]\nInterval=300\nLog=1\n", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TempDir dir;
    const std::string path = dir.File("ZelvoSvc.ini");
    WriteFileOrDie(path, before);
    TIniFile ini(path);
    ASSERT_EQ(ini.ReadText("Source", "Log", ""), "1");
    ActOnceAt editor(TWriteStep::BeforeExchange, [&] {
      if (r.ByRename)
        SaveByRename(path, r.Saved);
      else
        WriteFileOrDie(path, r.Saved);
    });
    ini.WriteText("Status", "LastIP", "192.0.2.1");  // a new key: a new file
    EXPECT_TRUE(editor.Acted());
    EXPECT_EQ(ReadFileOrEmpty(path), r.Saved + "\n[Status]\nLastIP=192.0.2.1\n");
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"ZelvoSvc.ini"});
  }
}

// A save by rename that lands while a value is patched in place, after the
// bytes went into the file and before the check that the name still leads to
// it: the bytes went into the replaced file, so the value is written again
// into the editor's version. In a cycle too, where the flush waits.
TEST(WriteRace, APatchOvertakenByARenameIsWrittenAgain) {
  struct Row {
    const char* Name;
    bool InCycle;
  };
  const std::vector<Row> rows = {{"outside a cycle", false}, {"in a cycle", true}};
  const std::string before =
      "[Source]\nInterval=600\nLog=1\n[Srv1]\nLastAttmpt=2026.01.01 00:00:00\n";
  const std::string saved =
      "[Source]\nInterval=600\nLog=2\n[Srv1]\nLastAttmpt=2026.01.01 00:00:00\n";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TempDir dir;
    const std::string path = dir.File("ZelvoSvc.ini");
    WriteFileOrDie(path, before);
    TIniFile ini(path);
    if (r.InCycle) ini.BeginCycle();
    ASSERT_EQ(ini.ReadText("Srv1", "LastAttmpt", ""), "2026.01.01 00:00:00");
    struct stat old {};
    ASSERT_EQ(stat(path.c_str(), &old), 0);
    ActOnceAt editor(TWriteStep::AfterPatch, [&] { SaveByRename(path, saved); });
    ini.WriteText("Srv1", "LastAttmpt", "2026.12.13 03:00:00");  // the same length: in place
    EXPECT_TRUE(editor.Acted());
    if (r.InCycle) {
      EXPECT_NO_THROW(ini.EndCycle());
    }
    EXPECT_EQ(ReadFileOrEmpty(path),
              "[Source]\nInterval=600\nLog=2\n[Srv1]\nLastAttmpt=2026.12.13 03:00:00\n");
    EXPECT_EQ(ini.ReadText("Source", "Log", ""), "2");
    EXPECT_EQ(ini.ReadText("Srv1", "LastAttmpt", ""), "2026.12.13 03:00:00");
  }
}

}  // namespace
