// Names the INI file in the messages of a refused start, /CHECK and /STATUS,
// with the target of a link (the program folder of a container image links
// its INI file into the configuration volume).
#include "service/IniPath.h"

#include "platform/base/Files.h"

const char* const kNoOwnPathMessage =
    "ZelvoSvc cannot find its own path, beside which its INI file lies: /proc/self/exe "
    "cannot be read and the path it was started by names no file. Mount /proc, or start "
    "it by its path.";

std::string IniPathText(const std::string& iniPath) {
  const std::string target = LinkTarget(iniPath);
  if (target.empty()) return iniPath;
  return iniPath + " (a link to " + target + (FileExists(target) ? ")" : ", which is missing)");
}
