// The command line as the service framework and the program entry read it:
// switches ("/" or "-" and a name in any letter case, at any position), the
// help-box rule, and the Linux options --help and --version.
#pragma once

#include <string>
#include <vector>

// True when an argument is "/" or "-" followed by `name`, letters compared
// without regard to case. `args` excludes the program name.
bool FindCmdLineSwitch(const std::vector<std::string>& args, const std::string& name);

// True when the first argument is empty (or missing) or exactly "/?".
bool FirstArgumentAsksForHelp(const std::vector<std::string>& args);

// True when switch `name` is given as "/NAME", "-NAME" or "--name", letters
// compared without regard to case, at any position.
bool HasSwitch(const std::vector<std::string>& args, const std::string& name);

// The Linux information options; the first one given wins.
enum class TInfoOption { None, Help, Version };
// Finds "--help", "-h" or "--version" (exact) anywhere on the command line.
TInfoOption FindInfoOption(const std::vector<std::string>& args);

// The arguments that start with "/" or "-" but are neither a switch of
// `switches` (in any HasSwitch form), an information option, nor "/?" or "-?".
std::vector<std::string> UnknownOptions(const std::vector<std::string>& args,
                                        const std::vector<std::string>& switches);

// The arguments written without "/" or "-" that name a switch of `switches`
// ("check" for /CHECK), letters compared without regard to case.
std::vector<std::string> BareSwitchWords(const std::vector<std::string>& args,
                                         const std::vector<std::string>& switches);

// The argument that follows switch `name` when it is neither a switch of
// `switches` nor an information option ("/CHECK /etc/zelvo/new.ini" gives
// "/etc/zelvo/new.ini"); "" when there is none.
std::string SwitchArgument(const std::vector<std::string>& args, const std::string& name,
                           const std::vector<std::string>& switches);

// The program's arguments after its name, as UTF-8 texts: argv itself on
// POSIX; on Windows the words of the wide command line, since argv holds
// them in the ANSI code page, which loses characters outside it.
std::vector<std::string> CommandLineArguments(int argc, char** argv);
