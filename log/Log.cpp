// The log writer: the "Log" level read for every line, the open/closed and
// good/failed stream rules, and each admitted line written through to the file
// as "<time stamp> <message>" with an LF.
#include "log/LogJournal.h"
#include "log/LogWriter.h"
#include "log/SecretMask.h"
#include "log/TerminalCopy.h"
#include "platform/host/System.h"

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

bool QuotesServer(const TLogArg* const (&args)[3]) {
  return args[0]->FromServer || args[1]->FromServer || args[2]->FromServer;
}

void WriteLogEverywhere(const TLogLine& line, TLogOutput& output) {
  const bool wasFailing = output.Stream.FileFailing();
  try {
    // A secret read from a file or the environment never reaches a line.
    std::string masked[3];
    TLogArg copies[3] = {*line.Args[0], *line.Args[1], *line.Args[2]};
    for (int i = 0; i < 3; ++i) {
      if (!output.Mask.Finds(copies[i].Text)) continue;
      masked[i] = output.Mask.Apply(copies[i].Text);
      copies[i].Text = masked[i];
    }
    const TLogArg* const shown[3] = {&copies[0], &copies[1], &copies[2]};
    const std::vector<std::string>& secrets = output.ServerSecrets;
    if (PrepareLogStream(output.Stream, output.FileName, output.Setting, line.Level)) {
      WriteLogLine(output.Stream, output.Stamp, line.Format, shown, secrets);
      ForwardToJournal(line.Format, shown, secrets);
    }
    CopyToTerminal(line.Level, line.Format, shown, output.Mask.Apply(line.Cause), secrets);
    // The first failure after a success, and the recovery, go to the system log once.
    if (output.Stream.FileFailing() != wasFailing)
      WriteSystemLog(LogFileHealthMessage(output.Stream, output.FileName),
                     wasFailing ? EVENTLOG_INFORMATION_TYPE : EVENTLOG_WARNING_TYPE);
  } catch (...) {
    // A log line never changes what the service does: nothing is raised.
  }
}
