// The log writer: the "Log" level read for every line, the open/closed and
// good/failed stream rules, and each admitted line written through to the file
// as "<time stamp> <message>" with an LF.
#include "config/IniNames.h"
#include "config/SectionSecrets.h"
#include "log/LogJournal.h"
#include "log/LogWriter.h"
#include "log/SecretMask.h"
#include "log/TerminalCopy.h"
#include "platform/host/System.h"
#include "service/Main.h"

bool PrepareLogStream(TLogStream& stream, const std::string& fileName, int32_t setting, int level) {
  if (setting == 0) {
    if (stream.Good()) stream.Close();
    return false;
  }
  if (setting < level) return false;
  if (!stream.Good()) {
    stream.ClearFailed();
    stream.Open(fileName);
  }
  // A line admitted while the stream is closed and good is lost here (the
  // write marks the stream failed), and the next admitted line opens the file.
  return true;
}

std::string LogFileHealthMessage(const TLogStream& stream, const std::string& fileName) {
  if (stream.FileFailing())
    return "Log file " + fileName + " cannot be written: " + stream.FailureText();
  return "Log file " + fileName + " is written again";
}

// The secrets of the section being worked on, looked up only for a line
// that quotes a server.
std::vector<std::string> TZelvoSvc::SecretsForServerText(const TLogArg* const (&args)[3]) const {
  const bool quotesServer = args[0]->FromServer || args[1]->FromServer || args[2]->FromServer;
  if (!quotesServer || !IniFile || CurrentSection.empty()) return {};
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
  const bool wasFailing = LogStream.FileFailing();
  try {
    // A secret read from a file or the environment never reaches a line.
    std::string masked[3];
    TLogArg copies[3] = {*args[0], *args[1], *args[2]};
    for (int i = 0; i < 3; ++i) {
      if (!Secrets.Finds(copies[i].Text)) continue;
      masked[i] = Secrets.Apply(copies[i].Text);
      copies[i].Text = masked[i];
    }
    const TLogArg* const shown[3] = {&copies[0], &copies[1], &copies[2]};
    int32_t setting = IniFile ? IniFile->ReadNumber(IniName::Source, IniName::Log, 0) : 0;
    const std::vector<std::string> secrets = SecretsForServerText(args);
    if (PrepareLogStream(LogStream, LogFileName, setting, level)) {
      WriteLogLine(LogStream, TimeStampNow(), format, shown, secrets);
      ForwardToJournal(format, shown, secrets);
    }
    CopyToTerminal(level, format, shown, Secrets.Apply(cause), secrets);
    // The first failure after a success, and the recovery, go to the system log once.
    if (LogStream.FileFailing() != wasFailing)
      LogMessage(LogFileHealthMessage(LogStream, LogFileName),
                 wasFailing ? EVENTLOG_INFORMATION_TYPE : EVENTLOG_WARNING_TYPE);
  } catch (...) {
    // A log line never changes what the service does: nothing is raised.
  }
}
