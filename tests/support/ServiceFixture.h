// The service object in a temporary folder with its INI file and its log, set
// up as the start handler sets them, for in-process tests of the cycle's steps.
#pragma once

#include <string>

#include "service/Main.h"
#include "support/Harness.h"

struct ServiceInFolder {
  // Points the service at ZelvoSvc.ini and ZelvoSvc.log in a new folder and
  // writes `ini` there unless it is empty; with `openLog`, writes the first
  // log line as the start handler does (that line itself is lost by design).
  explicit ServiceInFolder(const std::string& ini = "", bool openLog = true);

  std::string IniPath() const { return dir.File("ZelvoSvc.ini"); }
  std::string LogPath() const { return dir.File("ZelvoSvc.log"); }
  // Replaces the INI file's text.
  void WriteIni(const std::string& ini) const { WriteFileOrDie(IniPath(), ini); }
  // The log file's text ("" before the first line).
  std::string Log() const { return ReadFileOrEmpty(LogPath()); }

  TempDir dir;
  TZelvoSvc svc;
};
