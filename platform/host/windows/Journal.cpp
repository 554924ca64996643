// Windows has no journal: the log file and the event log carry everything.
#include "platform/host/Journal.h"

bool StdoutIsJournal() { return false; }

void WriteJournal(const std::string&, bool) {}
