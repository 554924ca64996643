// /CHECK: reads the INI file the way the service would and names every
// problem with its section and key: what would stop or refuse the service
// (errors) and what is probably not meant (warnings). It changes nothing.
#pragma once

#include <string>
#include <vector>

#include "config/IniFile.h"
#include "platform/base/Files.h"

enum class TSeverity { Warning, Error };

struct TFinding {
  TSeverity Severity = TSeverity::Warning;
  int Line = 0;  // 0 when the finding is about the file as a whole
  std::string Text;
};

// "[<section>] <key>" of an entry, as findings name it.
std::string Tag(const TIniEntry& e);

// The known name nearest to `name` ("" when none is near enough).
std::string NearestName(const std::string& name, const std::vector<std::string>& candidates);

// Every problem of the INI text itself, in file order.
std::vector<TFinding> CheckIniText(const std::string& content);

// The mistakes the file shows about its use (service/CheckMistakes.cpp): keys
// before any section header (errors), servers without StatusOK or, for a
// dyndns2 URL, without StatusStop, User without Pass or the reverse, and the
// examples' placeholders (myuser, example.com host names, YOUR_TOKEN, ...) in
// a section the service reads (errors).
std::vector<TFinding> CheckIniUse(const std::string& content);

// Why an INI file could not be read with ReadRegularFile: the system's
// reason ("No such file or directory"), or "not a regular file".
std::string IniReadFailure(const FileResult& read);

// Why the text of a CAFile cannot serve ("is not PEM ...", "holds no
// certificate ..."); "" when it holds a PEM certificate.
std::string CaFileProblem(const std::string& content);

// CheckIniText and CheckIniUse plus what needs the file system: a missing file, no
// [Source] Interval, a file readable by others or owned by another user than
// `serviceUser`, an unreadable CAFile or one without a certificate, an unsafe
// Hook (relative paths are taken from the INI file's folder). An unreadable
// file gives one error with the system's reason.
std::vector<TFinding> CheckIniFile(const std::string& path, unsigned serviceUser);

// One printed line: "line 3: error: ..." or "warning: ..." for the file.
std::string FindingLine(const TFinding& finding);

// The closing line, e.g. "/opt/zelvo/ZelvoSvc.ini: 1 error, 2 warnings".
std::string CheckSummary(const std::string& path, const std::vector<TFinding>& findings);

// 0 when nothing would stop or refuse the service (warnings allowed), else 2.
int CheckExitCode(const std::vector<TFinding>& findings);
