// The service's completeness rule for its INI file.
#include "service/IniComplete.h"

#include "config/IniNames.h"

bool IniFileIsComplete(const std::string& content, const std::vector<TIniSection>& index) {
  bool found = false;
  (void)IndexedLookup(content, index, IniName::Source, IniName::Interval, found);
  return found;
}
