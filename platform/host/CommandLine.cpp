// Reading the command line: switches, the help-box rule and the information
// options, and the arguments that name no switch. Pure functions over the
// argument list.
#include "platform/host/CommandLine.h"

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

}  // namespace

bool FindCmdLineSwitch(const std::vector<std::string>& args, const std::string& name) {
  for (const auto& arg : args) {
    if (arg.empty() || (arg[0] != '/' && arg[0] != '-')) continue;
    if (SameTextIgnoringCase(arg.substr(1), name)) return true;
  }
  return false;
}

bool FirstArgumentAsksForHelp(const std::vector<std::string>& args) {
  return args.empty() || args[0].empty() || args[0] == "/?";
}

bool HasSwitch(const std::vector<std::string>& args, const std::string& name) {
  if (FindCmdLineSwitch(args, name)) return true;
  for (const auto& arg : args) {
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0 && SameTextIgnoringCase(arg.substr(2), name))
      return true;
  }
  return false;
}

TInfoOption FindInfoOption(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") return TInfoOption::Help;
    if (arg == "--version") return TInfoOption::Version;
  }
  return TInfoOption::None;
}

std::vector<std::string> UnknownOptions(const std::vector<std::string>& args,
                                        const std::vector<std::string>& switches) {
  std::vector<std::string> unknown;
  for (const auto& arg : args) {
    if (arg.empty() || (arg[0] != '/' && arg[0] != '-')) continue;
    if (arg == "/?" || arg == "-?" || FindInfoOption({arg}) != TInfoOption::None) continue;
    bool known = false;
    for (const auto& name : switches) known = known || HasSwitch({arg}, name);
    if (!known) unknown.push_back(arg);
  }
  return unknown;
}

std::vector<std::string> BareSwitchWords(const std::vector<std::string>& args,
                                         const std::vector<std::string>& switches) {
  std::vector<std::string> words;
  for (const auto& arg : args) {
    if (arg.empty() || arg[0] == '/' || arg[0] == '-') continue;
    for (const auto& name : switches)
      if (SameTextIgnoringCase(arg, name)) words.push_back(arg);
  }
  return words;
}

std::string SwitchArgument(const std::vector<std::string>& args, const std::string& name,
                           const std::vector<std::string>& switches) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (!HasSwitch({args[i]}, name)) continue;
    const std::string& next = args[i + 1];
    if (next.empty() || FindInfoOption({next}) != TInfoOption::None) return "";
    for (const auto& known : switches)
      if (HasSwitch({next}, known)) return "";
    return next;
  }
  return "";
}
