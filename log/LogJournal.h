// Every admitted log line also goes to the systemd journal when the service
// runs under systemd with its output there: failure lines as warnings, the
// rest as information.
#pragma once

#include <string>

// True when `message` is one of the service's failure lines (a failed
// request, an unusable answer, a refused or killed hook, ...), judged by the
// fixed start of the line, never by text that came from a server.
bool IsFailureMessage(const std::string& message);

// Sends `message` to the journal (nothing when stdout is not the journal or
// the message is empty). Never fails.
void ForwardToJournal(const std::string& message);
