// Program entry: answers the information options and the read-only tools
// (/CHECK, /STATUS), else creates the one service object and runs the service
// application (install, uninstall, serve, or one cycle with /ONCE), shows the
// help box when asked, and returns the process exit code.
#include <cstdio>
#include <exception>

#include "config/TimeStamp.h"
#include "platform/base/Clock.h"
#include "platform/base/Files.h"
#include "platform/host/CommandLine.h"
#include "platform/host/Hardening.h"
#include "platform/host/Process.h"
#include "platform/host/System.h"
#include "service/Check.h"
#include "service/Main.h"
#include "service/Status.h"
#include "service/Version.h"

namespace {

constexpr const char* kHelpText =
    "Command options:\r\r  /INSTALL   - installs Zelvo service\r  /UNINSTALL - removes service "
    "from known services list\r\rBefore Zelvo service is started, its INI file must be set "
    "up!\rSee the manual for more infomation.";

constexpr const char* kUsage =
    "Usage: ZelvoSvc [SWITCH]...\n"
    "Dynamic DNS updater: keeps the DNS records of a site in step with its public address.\n"
    "Switches start with \"/\", \"-\" or \"--\", ignore letter case and may stand anywhere.\n"
    "\n"
    "  /INSTALL    write and enable the systemd unit ZelvoSvc.service (not started)\n"
    "  /UNINSTALL  remove the unit and its enable link (a running service keeps running)\n"
    "  /SILENT     with /INSTALL or /UNINSTALL: no success message\n"
    "  /RUN        run the service in the foreground until stopped (Ctrl-C)\n"
    "  /ONCE       run one cycle in the foreground, then exit (cron, timers, network hooks)\n"
    "  /FORCE      with /ONCE or /RUN: the first cycle updates every server\n"
    "  /CHECK      check the INI file and print every problem; changes nothing\n"
    "  /STATUS     print the stored address and each server's state; no network traffic\n"
    "  -h, --help  print this text\n"
    "  --version   print the version\n"
    "  /?          print the short help box (first argument only)\n"
    "\n"
    "The INI file is the executable's path with \".ini\" (ZelvoSvc.ini beside it), the log\n"
    "file the same with \".log\".\n"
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
const std::vector<std::string> kSwitches = {"INSTALL", "UNINSTALL", "SILENT", "RUN",
                                            "ONCE",    "FORCE",     "CHECK",  "STATUS"};

void ShowHelpBox() { MessageBoxA(kHelpText, "ZelvoSvc", MB_TO_STDOUT); }

void ShowExceptionBox(const std::exception& e) {
  MessageBoxA(ExceptionClassName(e) + ": " + e.what(), "Application Error", MB_ICONERROR);
}

void ReportUnknownOptions(const std::vector<std::string>& args) {
  for (const auto& arg : UnknownOptions(args, kSwitches)) {
    std::fprintf(stderr, "ZelvoSvc: unknown option \"%s\" (see ZelvoSvc --help)\n", arg.c_str());
  }
}

// --help and --version answer at once and end with 0.
bool AnswerInfoOption(const std::vector<std::string>& args) {
  switch (FindInfoOption(args)) {
    case TInfoOption::Help:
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

int RunStatus(const std::string& iniPath) {
  if (!FileExists(iniPath)) {
    std::fprintf(stderr, "ZelvoSvc: INI file %s not found\n", iniPath.c_str());
    return 2;
  }
  TIniFile ini(iniPath);
  std::fputs(StatusReport(ini, DateTimeOf(LocalNow())).c_str(), stdout);
  return 0;
}

// Serves the service (or one cycle of it); returns the exit code.
int RunServiceApplication(const std::vector<std::string>& args, const std::string& iniPath) {
  const bool installing = HasSwitch(args, "INSTALL") || HasSwitch(args, "UNINSTALL");
  const bool once = HasSwitch(args, "ONCE") && !installing;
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
    MessageBoxA("Unknown exception", "Application Error", MB_ICONERROR);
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
  const std::vector<std::string> args(argv + 1, argv + argc);
  ForbidCoreDumps();  // before the INI's secrets are read, for every use
  IgnoreWriteFailureSignals();
  ReportUnknownOptions(args);
  if (AnswerInfoOption(args)) return 0;
  const std::string iniPath = ChangeFileExt(ExecutablePath(), ".ini");
  // The read-only tools run beside a running service and need no lock.
  if (HasSwitch(args, "CHECK")) return RunCheck(iniPath);
  if (HasSwitch(args, "STATUS")) return RunStatus(iniPath);
  return RunServiceApplication(args, iniPath);
}
