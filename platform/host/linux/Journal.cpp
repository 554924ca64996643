// Journal lines on standard output with sd-daemon priority prefixes, written
// only when standard output really is the journal stream systemd set up.
#include "platform/host/Journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/base/Files.h"

namespace {

bool DetectJournal() {
  const char* value = std::getenv("JOURNAL_STREAM");
  if (value == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(value, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0) return false;
  return st.st_dev == device && st.st_ino == inode;
}

}  // namespace

bool StdoutIsJournal() {
  static const bool journal = DetectJournal();
  return journal;
}

void WriteJournal(const std::string& message, bool warning) {
  if (!StdoutIsJournal()) return;
  // A journal that cannot take the line loses it; the service goes on.
  (void)WriteAll(STDOUT_FILENO, JournalText(message, warning));
}
