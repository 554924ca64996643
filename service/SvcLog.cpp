// The service's log members: each line is handed to the log writer
// (log/LogWriter.h) with what it is written with, read here for the line:
// the "Log" setting, the stamp, the secrets of the current section.
#include "config/IniNames.h"
#include "config/SectionSecrets.h"
#include "log/LogWriter.h"
#include "log/TerminalCopy.h"
#include "service/Main.h"

// The secrets of the section being worked on, looked up only for a line
// that quotes a server.
std::vector<std::string> TZelvoSvc::SecretsForServerText(const TLogArg* const (&args)[3]) const {
  if (!QuotesServer(args) || !IniFile || CurrentSection.empty()) return {};
  return MaskableSecrets(SectionSecrets(*IniFile, CurrentSection));
}

void TZelvoSvc::WriteLog(const std::string& format, const TLogArg& a1, const TLogArg& a2,
                         const TLogArg& a3) {
  WriteLogLevel(1, format, a1, a2, a3);
}

void TZelvoSvc::WriteLogLevel(int level, const std::string& format, const TLogArg& a1,
                              const TLogArg& a2, const TLogArg& a3) {
  const TLogArg* const args[3] = {&a1, &a2, &a3};
  WriteLogEverywhere(level, format, args, "");
}

void TZelvoSvc::WriteLogWithCause(const std::string& cause, const std::string& format,
                                  const TLogArg& a1, const TLogArg& a2, const TLogArg& a3) {
  const TLogArg* const args[3] = {&a1, &a2, &a3};
  WriteLogEverywhere(1, format, args, cause);
}

void TZelvoSvc::WriteLogEverywhere(int level, const std::string& format,
                                   const TLogArg* const (&args)[3], const std::string& cause) {
  try {
    const int32_t setting = IniFile ? IniFile->ReadNumber(IniName::Source, IniName::Log, 0) : 0;
    // A line of a level the setting leaves out, that the terminal does not
    // copy either, goes nowhere: neither its stamp nor its secrets are needed.
    // (A setting of 0 still goes on, as it closes an open log file.)
    if (setting != 0 && setting < level && !CopiesToTerminal(level, format)) return;
    const std::vector<std::string> secrets = SecretsForServerText(args);
    const std::string stamp = TimeStampNow();
    TLogOutput output{LogStream, LogFileName, setting, stamp, Secrets, secrets};
    ::WriteLogEverywhere({level, format, args, cause}, output);
  } catch (...) {
    // A log line never changes what the service does: nothing is raised.
  }
}
