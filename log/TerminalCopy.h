// The terminal copy of the log: for an administrator who runs the service by
// hand, the failure and result lines (or, asked for, every line) also go to
// standard error, whatever "Log" says; the log file stays as "Log" says.
#pragma once

#include <string>
#include <vector>

#include "log/LogArg.h"

enum class TTerminalCopy {
  Off,        // nothing copied (under a service manager, or --quiet)
  Results,    // the level-1 failure and result lines
  Everything  // every line of every level (--verbose)
};

// How the program was started, as the choice of the copy needs it.
struct TTerminalStart {
  bool OneCycle = false;             // /ONCE or /FORCE
  bool Quiet = false;                // --quiet
  bool Verbose = false;              // --verbose
  bool StderrTerminal = false;       // standard error is a terminal
  bool UnderServiceManager = false;  // $JOURNAL_STREAM or $NOTIFY_SOCKET set
};

// The copy for a start: none under a service manager or with --quiet; every
// line with --verbose; else the results for /ONCE, /FORCE or a terminal.
TTerminalCopy TerminalCopyFor(const TTerminalStart& start);

// Sets the copy of this process (Off until set).
void SetTerminalCopy(TTerminalCopy copy);
// True when some lines are copied.
bool TerminalCopyOn();

// True when a line of `level` with `format` is copied under `copy`: with
// Results, level 1 except the empty line, the start line and the client's
// progress reports.
bool CopiesLine(TTerminalCopy copy, int level, const std::string& format);
// CopiesLine under this process's copy.
bool CopiesToTerminal(int level, const std::string& format);

// The copied line: "ZelvoSvc: " and the message as the log writes it (server
// texts escaped), then ": " and `cause` when one is given, and an LF.
// Server text shows each of `secrets` (as MaskableSecrets gives them) as "***".
std::string TerminalLine(const std::string& format, const TLogArg* const (&args)[3],
                         const std::string& cause, const std::vector<std::string>& secrets = {});

// Prints the line on standard error when the copy takes it. Never fails.
void CopyToTerminal(int level, const std::string& format, const TLogArg* const (&args)[3],
                    const std::string& cause, const std::vector<std::string>& secrets = {});
