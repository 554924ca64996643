// The log as the steps of a cycle see it: three ways to write a line, with
// the arguments that go into it. The service class writes them to the log
// file, the journal and the terminal copy (log/LogWriter.h).
#pragma once

#include <string>

#include "log/LogArg.h"

class TLogSink {
 public:
  virtual ~TLogSink() = default;
  // A level-1 line: `format` with each "%s" replaced by a1, a2, a3. Never throws.
  virtual void WriteLog(const std::string& format, const TLogArg& a1 = {}, const TLogArg& a2 = {},
                        const TLogArg& a3 = {}) = 0;
  // A line of `level`, written when [Source] Log admits it. Never throws.
  virtual void WriteLogLevel(int level, const std::string& format, const TLogArg& a1 = {},
                             const TLogArg& a2 = {}, const TLogArg& a3 = {}) = 0;
  // A level-1 line whose text is prescribed: the log gets it as it is, the
  // terminal copy adds ": " and `cause`. Never throws.
  virtual void WriteLogWithCause(const std::string& cause, const std::string& format,
                                 const TLogArg& a1 = {}, const TLogArg& a2 = {},
                                 const TLogArg& a3 = {}) = 0;
};
