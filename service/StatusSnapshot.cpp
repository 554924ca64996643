// The helpers of the status snapshot: finding a server's entry.
#include "service/StatusSnapshot.h"

#include <algorithm>

TServerStatus& ServerEntry(std::vector<TServerStatus>& servers, const std::string& section) {
  auto it = std::find_if(servers.begin(), servers.end(),
                         [&](const TServerStatus& s) { return s.Section == section; });
  if (it != servers.end()) return *it;
  servers.emplace_back().Section = section;
  return servers.back();
}
