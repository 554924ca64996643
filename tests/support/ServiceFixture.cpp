// The shared set-up of a service object in a temporary folder.
#include "support/ServiceFixture.h"

#include <memory>

#include "service/IniComplete.h"

ServiceInFolder::ServiceInFolder(const std::string& ini, bool openLog) {
  if (!ini.empty()) WriteIni(ini);
  svc.IniFile = std::make_unique<TIniFile>(IniPath(), IniFileIsComplete);
  svc.LogFileName = LogPath();
  if (openLog) svc.WriteLog("");
}
