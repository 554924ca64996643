// Every admitted log line also goes to the systemd journal when the service
// runs under systemd with its output there: failure lines as warnings, the
// rest as information.
#pragma once

#include <string>
#include <vector>

#include "log/LogArg.h"

// True when `message` is one of the service's failure lines (a failed
// request, an unusable answer, a refused or killed hook, ...), judged by the
// fixed start of the line, never by text that came from a server.
bool IsFailureMessage(const std::string& message);

// Sends `message` to the journal (nothing when stdout is not the journal or
// the message is empty). Never fails.
void ForwardToJournal(const std::string& message);

// The same for a line still to be formatted: built (server texts escaped as
// in the log file, at most kMaxJournalMessageBytes of it) only when stdout is
// the journal.
void ForwardToJournal(const std::string& format, const TLogArg* const (&args)[3],
                      const std::vector<std::string>& secrets = {});

// The journal keeps lines up to 48 KiB whole; a longer message is cut there.
constexpr size_t kMaxJournalMessageBytes = 48 * 1024;
