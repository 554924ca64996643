// The race branches of the write protocol, each driven on purpose: a test's
// hook acts as another program at the one step of a write where its change
// decides the branch, and the INI file must keep the other program's edit
// and still get the service's value.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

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

// An editor whose open found the file just before the exchange has the
// displaced file open for writing when it is checked, and will save into it:
// it is put back for the editor (a read lease tells the open writer), and the
// write is made again once the editor has saved.
TEST(WriteRace, ADisplacedFileAWriterHasOpenIsPutBack) {
  TempDir dir;
  const std::string path = dir.File("ZelvoSvc.ini");
  const std::string saved = "[Source]\nInterval=600\nLog=2\n";
  WriteFileOrDie(path, "[Source]\nInterval=600\nLog=1\n");
  TIniFile ini(path);
  ASSERT_EQ(ini.ReadText("Source", "Log", ""), "1");
  int editorFd = -1;
  bool editorSaved = false;
  const auto save = [&] {  // in place, through the descriptor it opened
    ASSERT_EQ(pwrite(editorFd, saved.data(), saved.size(), 0), static_cast<ssize_t>(saved.size()));
    ASSERT_EQ(ftruncate(editorFd, static_cast<off_t>(saved.size())), 0);
    close(editorFd);
    editorSaved = true;
  };
  int steps = 0;
  SetWriteStepHook([&](TWriteStep step, const std::string&) {
    if (step != TWriteStep::BeforeExchange) return;
    if (++steps == 1)
      editorFd = open(path.c_str(), O_WRONLY | O_CLOEXEC);  // the editor opens
    else if (!editorSaved)
      save();  // and saves
  });
  ini.WriteText("Status", "LastIP", "192.0.2.1");
  SetWriteStepHook({});
  ASSERT_GE(editorFd, 0);
  if (!editorSaved) save();  // a write that took the file away leaves the editor late
  EXPECT_EQ(ReadFileOrEmpty(path), saved + "\n[Status]\nLastIP=192.0.2.1\n");
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"ZelvoSvc.ini"});
}

// An editor that opens the file just as the new file takes its name saves
// into the new file, and its same-size save within the same clock tick need
// not leave a new stamp: the write must not take that file for its own
// version, but read the editor's and write again over it.
TEST(WriteRace, ASaveIntoTheNewFileRightAfterTheExchangeIsWrittenOver) {
  struct Row {
    const char* Name;
    std::string Saved;  // the editor's version, made from the file before the write
    std::string Log;    // its Log value
  };
  const std::string before = "[Source]\nInterval=600\nLog=1\n[Status]\nLastIP=1.1.1.1\n";
  const std::vector<Row> rows = {
      {"the same size", "[Source]\nInterval=600\nLog=2\n[Status]\nLastIP=1.1.1.1\n", "2"},
      {"another size", "[Source]\nInterval=600\nLog=22\n[Status]\nLastIP=1.1.1.1\n", "22"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TempDir dir;
    const std::string path = dir.File("ZelvoSvc.ini");
    WriteFileOrDie(path, before);
    TIniFile ini(path);
    ASSERT_EQ(ini.ReadText("Status", "LastIP", ""), "1.1.1.1");
    ActOnceAt editor(TWriteStep::AfterExchange, [&] { WriteFileOrDie(path, r.Saved); });
    ini.WriteText("Status", "LastIP", "192.0.2.123");  // a longer value: a new file
    EXPECT_TRUE(editor.Acted());
    std::string expected = r.Saved;
    expected.replace(expected.find("1.1.1.1"), 7, "192.0.2.123");
    EXPECT_EQ(ReadFileOrEmpty(path), expected);
    EXPECT_EQ(ini.ReadText("Source", "Log", ""), r.Log);
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"ZelvoSvc.ini"});
  }
}

// A save by rename that lands while a value is patched in place, after the
// bytes went into the file and before the check that the name still leads to
// it: the bytes went into the replaced file, so the value is written again
// into the editor's version. In a cycle too, where the flush waits, and
// where an earlier write of the cycle left the old file open for the next.
TEST(WriteRace, APatchOvertakenByARenameIsWrittenAgain) {
  struct Row {
    const char* Name;
    bool InCycle;
    bool EarlierWrite;  // an in-place write of the cycle before the overtaken one
  };
  const std::vector<Row> rows = {{"outside a cycle", false, false},
                                 {"in a cycle", true, false},
                                 {"in a cycle, after an earlier write", true, true}};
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
    if (r.EarlierWrite) ini.WriteText("Srv1", "LastAttmpt", "2026.06.06 06:06:06");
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

// Another program that saves a new version at every try of a write: each try
// is put back, the tries pause between them instead of following each other
// at once, and after 2 s the write is skipped and reported, the program's
// last version left in place.
TEST(WriteRace, AWriteOvertakenAtEveryTryPausesAndIsSkipped) {
  TempDir dir;
  const std::string path = dir.File("ZelvoSvc.ini");
  WriteFileOrDie(path, "[Source]\nInterval=600\nLog=0\n");
  TIniFile ini(path);
  std::vector<std::string> skipped;
  ini.OnWriteSkipped = [&](const std::string& section, const std::string& key) {
    skipped.push_back(section + "/" + key);
  };
  int tries = 0;
  std::string last;
  SetWriteStepHook([&](TWriteStep step, const std::string&) {
    if (step != TWriteStep::BeforeExchange) return;
    last = "[Source]\nInterval=600\nLog=" + std::to_string(++tries) + "\n";
    SaveByRename(path, last);
  });
  ini.WriteText("Status", "LastIP", "192.0.2.1");
  SetWriteStepHook({});
  EXPECT_EQ(skipped, std::vector<std::string>{"Status/LastIP"});
  EXPECT_EQ(ReadFileOrEmpty(path), last);
  // Tries that followed each other at once would number in the hundreds.
  EXPECT_GE(tries, 3);
  EXPECT_LT(tries, 40);
}

}  // namespace
