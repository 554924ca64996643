// The pieces of the log writer that need no service object: the message
// formatting and the stream rules for one line, so tests can drive them alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "log/LogArg.h"
#include "log/SecretMask.h"
#include "platform/base/LogStream.h"

// Applies the rules of one line of `level` under the "Log" `setting`: 0 closes
// a good stream, a setting below the level leaves it alone, a failed stream is
// reopened on `fileName`. True when the line is admitted and should be written.
bool PrepareLogStream(TLogStream& stream, const std::string& fileName, int32_t setting, int level);

// Builds one log line in pieces and hands each full piece of at most
// kLogPieceBytes to `sink`, so that quoting an answer never copies it whole.
class TLogLineBuilder {
 public:
  static constexpr size_t kLogPieceBytes = 64 * 1024;
  explicit TLogLineBuilder(std::function<void(const std::string&)> sink);
  // Appends the program's own text as it is.
  void AddText(std::string_view text);
  // Appends an argument: as it is, or escaped when it comes from a server.
  void Add(const TLogArg& arg);
  // Server text added from now on shows each of `secrets` (as MaskableSecrets
  // gives them; null: none) as "***". They must outlive the builder.
  void MaskSecretsIn(const std::vector<std::string>* secrets) { secrets_ = secrets; }
  // `format` with each "%s" replaced in order by the arguments (an empty text
  // past the third); every other "%" is kept.
  void AddFormatted(std::string_view format, const TLogArg* const (&args)[3]);
  // Appends the LF and hands over what is left.
  void Finish();

 private:
  void Put(char c);
  void PutEscaped(const TLogArg& arg);
  std::function<void(const std::string&)> sink_;
  std::string piece_;
  const std::vector<std::string>* secrets_ = nullptr;
};

// The message of a line as the log file gets it, without time stamp and LF:
// `format` with each "%s" replaced in order by a1, a2, a3 (nothing past the
// third), the program's texts inserted literally, every other "%" kept.
std::string FormatLogLine(const std::string& format, const TLogArg& a1 = {}, const TLogArg& a2 = {},
                          const TLogArg& a3 = {});

// Writes "<stamp> <message>" and its LF to `stream` piece by piece, then
// flushes; a failure marks the stream failed and closes it. Server text shows
// each of `secrets` (as MaskableSecrets gives them) as "***".
void WriteLogLine(TLogStream& stream, const std::string& stamp, const std::string& format,
                  const TLogArg* const (&args)[3], const std::vector<std::string>& secrets = {});

// The system-log text for a change of the log file's state: "Log file <path>
// cannot be written: <reason>" while failing, "Log file <path> is written
// again" after a recovery.
std::string LogFileHealthMessage(const TLogStream& stream, const std::string& fileName);

// One line as a step asked for it: its level, format, the three arguments
// and the cause the terminal copy adds ("" for none).
struct TLogLine {
  int Level;
  const std::string& Format;
  const TLogArg* const (&Args)[3];
  const std::string& Cause;
};

// Where a line goes and what it is written with, as the caller read them for
// this line: the log stream and its file, the "Log" setting, the stamp of
// now, the values read from outside (masked in every argument and the cause)
// and the secrets of the section whose server the line quotes (masked in
// server texts, as MaskableSecrets gives them).
struct TLogOutput {
  TLogStream& Stream;
  const std::string& FileName;
  int32_t Setting;
  const std::string& Stamp;
  const TSecretMask& Mask;
  const std::vector<std::string>& ServerSecrets;
};

// True when one of the arguments is a server's text.
bool QuotesServer(const TLogArg* const (&args)[3]);

// Writes `line` to the log file (when the setting admits it), the journal and
// the terminal copy, and tells the system log when the file starts or stops
// failing. Never throws: a log line never changes what the service does.
void WriteLogEverywhere(const TLogLine& line, TLogOutput& output);
