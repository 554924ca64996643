// The systemd journal as the standard output of a service: when systemd
// connects stdout to the journal (JOURNAL_STREAM names that stream), a line
// that starts with "<N>" is stored at priority N.
#pragma once

#include <string>

// True when standard output is the stream named by $JOURNAL_STREAM
// ("device:inode"); decided once per process.
bool StdoutIsJournal();

// The text sent for `message`: every line of it prefixed with "<4>"
// (warning) or "<6>" (info), each ending with LF.
std::string JournalText(const std::string& message, bool warning);

// Writes JournalText to standard output when StdoutIsJournal(); a failed
// write is ignored.
void WriteJournal(const std::string& message, bool warning);
