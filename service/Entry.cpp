// Program entry: answers the information options and the read-only tools
// (/CHECK, /STATUS), else creates the one service object and runs the service
// application (install, uninstall, serve, or one cycle with /ONCE), shows the
// help box when asked, and returns the process exit code.
#include <cstdio>
#include <exception>

#include "config/IniNames.h"
#include "config/TimeStamp.h"
#include "config/Version.h"
#include "log/TerminalCopy.h"
#include "platform/base/Clock.h"
#include "platform/base/Files.h"
#include "platform/base/Text.h"
#include "platform/host/CommandLine.h"
#include "platform/host/Hardening.h"
#include "platform/host/Process.h"
#include "platform/host/System.h"
#include "platform/net/HttpClient.h"
#include "platform/net/HttpServer.h"
#include "platform/net/Url.h"
#include "service/Check.h"
#include "service/IniPath.h"
#include "service/Main.h"
#include "service/Status.h"
#include "service/StatusViews.h"

namespace {

constexpr const char* kHelpText =
    "Command options:\r\r  /INSTALL   - installs Zelvo service\r  /UNINSTALL - removes service "
    "from known services list\r\rBefore Zelvo service is started, its INI file must be set "
    "up!\rSee the manual for more infomation.";

// The usage text: its head, the service manager's switches of this system,
// then the rest.
constexpr const char* kUsageHead =
    "Usage: ZelvoSvc [SWITCH]...\n"
    "Dynamic DNS updater: keeps the DNS records of a site in step with its public address.\n"
    "Switches start with \"/\", \"-\" or \"--\", ignore letter case and may stand anywhere.\n"
    "\n";
constexpr const char* kUsage =
    "  /ONCE       run one cycle in the foreground, then exit (cron, timers, network hooks)\n"
    "  /FORCE      with /ONCE or /RUN: the first cycle updates every server\n"
    "  --quiet     with /ONCE, /FORCE or /RUN: no failure and result lines on standard error\n"
    "  --verbose   with /ONCE, /FORCE or /RUN: every log line on standard error\n"
    "  /CHECK      check the INI file and print every problem; changes nothing\n"
    "  /CHECK FILE the same for another INI file (a candidate before it is put in place)\n"
    "  /STATUS     print the stored address and each server's state; no network traffic\n"
    "  /STATUS --json    the same as the JSON document of the status listener\n"
    "  /STATUS --health  ask the running service's /healthz ([Source] Listen): 0 when ok\n"
    "  -h, --help  print this text\n"
    "  --version   print the version\n"
    "  /?          print the short help box (first argument only)\n"
    "\n"
    "The INI file is the executable's path with \".ini\" (ZelvoSvc.ini beside it), the log\n"
    "file the same with \".log\". /ONCE and /FORCE, and /RUN on a terminal, also print the\n"
    "failure and result lines on standard error, whatever [Source] Log says.\n"
    "\n"
    "Exit status:\n"
    "  0  the service ran and stopped; /ONCE found an address and every due update\n"
    "     succeeded; /INSTALL, /UNINSTALL succeeded; /CHECK found nothing that would\n"
    "     stop the service; --help, --version\n"
    "  1  the service never started (no /RUN outside systemd), or /INSTALL or\n"
    "     /UNINSTALL failed\n"
    "  2  the INI file was refused (missing, no [Source] Interval, errors found by\n"
    "     /CHECK), another instance runs for the same INI file, or the unit folder\n"
    "     cannot be reached\n"
    "  3  an error ended the service, or /ONCE found no address or an update failed\n"
    "\n"
    "See ZelvoSvc(8).\n";

// The switches the program knows; anything else after "/" or "-" is named.
const std::vector<std::string> kSwitches = {"INSTALL", "UNINSTALL", "SILENT", "RUN",  "ONCE",
                                            "FORCE",   "CHECK",     "STATUS", "JSON", "HEALTH"};

// How long /STATUS --health waits for each step of its request.
constexpr int64_t kHealthTimeoutMs = 3000;

// The long options of the terminal copy, exact like --help.
constexpr const char* kQuiet = "--quiet";
constexpr const char* kVerbose = "--verbose";

bool HasOption(const std::vector<std::string>& args, const char* option) {
  for (const auto& arg : args)
    if (arg == option) return true;
  return false;
}

void ShowHelpBox() { MessageBoxA(kHelpText, "ZelvoSvc", MB_TO_STDOUT | MB_SERVICE_NOTIFICATION); }

void ShowExceptionBox(const std::exception& e) {
  MessageBoxA(ExceptionClassName(e) + ": " + e.what(), "Application Error",
              MB_ICONERROR | MB_TASKMODAL);
}

// The file named after /CHECK ("" for the one beside the executable).
std::string CheckFileArgument(const std::vector<std::string>& args) {
  return SwitchArgument(args, "CHECK", kSwitches);
}

void ReportUnknownOptions(const std::vector<std::string>& args) {
  const std::string checkFile = CheckFileArgument(args);
  for (const auto& arg : UnknownOptions(args, kSwitches)) {
    if ((!checkFile.empty() && arg == checkFile) || arg == kQuiet || arg == kVerbose) continue;
    std::fprintf(stderr, "ZelvoSvc: unknown option \"%s\" (see ZelvoSvc --help)\n", arg.c_str());
  }
  // "ZelvoSvc check": a switch written without its slash.
  for (const auto& word : BareSwitchWords(args, kSwitches)) {
    if (word == checkFile) continue;
    for (const auto& name : kSwitches) {
      if (!SameName(word, name)) continue;
      std::fprintf(stderr,
                   "ZelvoSvc: \"%s\" is no switch: did you mean /%s? (see ZelvoSvc --help)\n",
                   word.c_str(), name.c_str());
    }
  }
}

// --help and --version answer at once and end with 0.
bool AnswerInfoOption(const std::vector<std::string>& args) {
  switch (FindInfoOption(args)) {
    case TInfoOption::Help:
      std::fputs(kUsageHead, stdout);
      std::fputs(ServiceSwitchUsage(), stdout);
      std::fputs(kUsage, stdout);
      return true;
    case TInfoOption::Version:
      std::printf("ZelvoSvc %s\n", kFileVersion);
      return true;
    case TInfoOption::None:
      break;
  }
  return false;
}

int RunCheck(const std::string& iniPath) {
  std::vector<TFinding> findings = CheckIniFile(iniPath, ServiceUserId());
  for (const auto& finding : findings) std::printf("%s\n", FindingLine(finding).c_str());
  std::printf("%s\n", CheckSummary(iniPath, findings).c_str());
  return CheckExitCode(findings);
}

// /STATUS --health: the running service's /healthz through [Source] Listen,
// within a few seconds; 0 on 200, 1 otherwise, the answer's line printed.
int AskHealth(const TIniFile& ini) {
  const std::string listen = ini.ReadText(IniName::Source, IniName::Listen, "");
  TListenAddress spec;
  std::string error;
  if (listen.empty()) {
    std::fputs(
        "ZelvoSvc: no [Source] Listen in the INI file: the service has no health "
        "endpoint\n",
        stderr);
    return 1;
  }
  if (!ParseListenAddress(listen, spec, error)) {
    std::fprintf(stderr, "ZelvoSvc: [Source] Listen=%s: %s\n", listen.c_str(), error.c_str());
    return 1;
  }
  THttpClient client;
  client.TimeOut = kHealthTimeoutMs;
  client.InputFileMode = false;
  client.Body.clear();
  if (spec.Unix)
    client.MakeConnection = [&spec](const TUrl&) { return UnixSocketConnection(spec.Path); };
  const std::string host = spec.Unix ? std::string("localhost") : ListenAddressText(spec);
  try {
    client.Get("http://" + host + "/healthz");
  } catch (const std::exception& e) {
    std::printf("%s: %s\n", ListenAddressText(spec).c_str(), e.what());
    return 1;
  }
  std::string line = client.Body.substr(0, client.Body.find('\n'));
  if (line.empty()) line = "HTTP status " + std::to_string(client.StatusCode());
  std::printf("%s\n", line.c_str());
  return client.StatusCode() == 200 ? 0 : 1;
}

int RunStatus(const std::string& iniPath, const std::vector<std::string>& args) {
  // A health check answers 0 or 1 only: container engines reserve 2.
  const bool health = HasSwitch(args, "HEALTH");
  std::string content;
  if (FileResult read = ReadRegularFile(iniPath, content); !read) {
    std::fprintf(stderr, "ZelvoSvc: INI file %s %s: %s\n", IniPathText(iniPath).c_str(),
                 read.Error() == ENOENT ? "not found" : "cannot be read",
                 IniReadFailure(read).c_str());
    return health ? 1 : 2;
  }
  TIniFile ini(iniPath);
  if (health) return AskHealth(ini);
  if (HasSwitch(args, "JSON")) {
    std::fputs(StatusJson(SnapshotOfIni(ini, DateTimeOf(LocalNow()))).c_str(), stdout);
    return 0;
  }
  std::fputs(StatusReport(ini, DateTimeOf(LocalNow())).c_str(), stdout);
  return 0;
}

// Serves the service (or one cycle of it); returns the exit code.
int RunServiceApplication(const std::vector<std::string>& args, const std::string& iniPath) {
  const bool installing = HasSwitch(args, "INSTALL") || HasSwitch(args, "UNINSTALL");
  const bool once = HasSwitch(args, "ONCE") && !installing;
  TTerminalStart start;
  start.OneCycle = (once || HasSwitch(args, "FORCE")) && !installing;
  start.Quiet = HasOption(args, kQuiet);
  start.Verbose = HasOption(args, kVerbose);
  start.StderrTerminal = StderrIsTerminal();
  start.UnderServiceManager = UnderServiceManager();
  SetTerminalCopy(installing ? TTerminalCopy::Off : TerminalCopyFor(start));
  TServiceApplication app;
  try {
    app.InstanceFile = iniPath;
    ZelvoSvc = new TZelvoSvc();
    ZelvoSvc->RunOnce = once;
    ZelvoSvc->ForceUpdate = HasSwitch(args, "FORCE");
    app.CreateService(ZelvoSvc);
    app.Run(args);
    // One cycle that found no address or saw a failed update ends with 3.
    if (once && ExitCode == 0 && !ZelvoSvc->CycleSucceeded()) ExitCode = kExitCodeFailed;
  } catch (const std::exception& e) {
    ShowExceptionBox(e);
    ExitCode = 2;
  } catch (...) {
    MessageBoxA("Unknown exception", "Application Error", MB_ICONERROR | MB_TASKMODAL);
    ExitCode = 2;
  }
  // The service never started: after a command-line use (exit code 1) or an
  // installation or removal, whether it succeeded (0) or failed (1).
  const bool neverStarted = ExitCode == 1 || (installing && ExitCode == 0);
  if (neverStarted && FirstArgumentAsksForHelp(args)) ShowHelpBox();
  return ExitCode;
}  // the application destroys the service: ServiceDestroy, then its fields

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = CommandLineArguments(argc, argv);
  ForbidCoreDumps();  // before the INI's secrets are read, for every use
  IgnoreWriteFailureSignals();
  ReportUnknownOptions(args);
  if (AnswerInfoOption(args)) return 0;
  if (ExecutablePath().empty()) {
    std::fprintf(stderr, "%s\n", kNoOwnPathMessage);
    WriteSystemLog(kNoOwnPathMessage, EVENTLOG_ERROR_TYPE);
    return 2;
  }
  const std::string iniPath = ChangeFileExt(ExecutablePath(), ".ini");
  // The read-only tools run beside a running service and need no lock.
  if (HasSwitch(args, "CHECK")) {
    const std::string file = CheckFileArgument(args);
    return RunCheck(file.empty() ? iniPath : file);
  }
  if (HasSwitch(args, "STATUS")) return RunStatus(iniPath, args);
  return RunServiceApplication(args, iniPath);
}
