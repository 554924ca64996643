// /CHECK: reads the INI file the way the service would and names every
// problem with its section and key: what would stop or refuse the service
// (errors) and what is probably not meant (warnings). It changes nothing.
#pragma once

#include <string>
#include <vector>

enum class TSeverity { Warning, Error };

struct TFinding {
  TSeverity Severity = TSeverity::Warning;
  int Line = 0;  // 0 when the finding is about the file as a whole
  std::string Text;
};

// The known name nearest to `name` ("" when none is near enough).
std::string NearestName(const std::string& name, const std::vector<std::string>& candidates);

// Every problem of the INI text itself, in file order.
std::vector<TFinding> CheckIniText(const std::string& content);

// CheckIniText plus what needs the file system: a missing file, no
// [Source] Interval, a file readable by others or owned by another user than
// `serviceUser`, an unreadable CAFile, an unsafe Hook (relative paths are
// taken from the INI file's folder).
std::vector<TFinding> CheckIniFile(const std::string& path, unsigned serviceUser);

// One printed line: "line 3: error: ..." or "warning: ..." for the file.
std::string FindingLine(const TFinding& finding);

// The closing line, e.g. "/opt/zelvo/ZelvoSvc.ini: 1 error, 2 warnings".
std::string CheckSummary(const std::string& path, const std::vector<TFinding>& findings);

// 0 when nothing would stop or refuse the service (warnings allowed), else 2.
int CheckExitCode(const std::vector<TFinding>& findings);
