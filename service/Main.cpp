// The service class's lifecycle: construction with its settings and the two
// HTTP clients, the start handler, the polling loop, the wait that serves
// control requests, the version text and the destroy handler.
#include "service/Main.h"

#include "config/IniNames.h"
#include "config/Version.h"
#include "log/TerminalCopy.h"
#include "platform/base/Files.h"
#include "platform/host/System.h"
#include "service/IniComplete.h"
#include "service/IniPath.h"
#include "service/Listener.h"

TZelvoSvc* ZelvoSvc = nullptr;

namespace {

constexpr const char* kSuspendLine =
    "Suspend for Interval=%s interrupted by system's message. Suspending for %s more seconds...";
constexpr const char* kSkippedWriteLine =
    "INI file %s is being rewritten by another program - [%s] %s not written";

}  // namespace

TZelvoSvc::TZelvoSvc() {
  Name = "ZelvoSvc";
  DisplayName = "Dynamic DNS Updater";
  AllowStop = true;
  AllowPause = true;
  OnStart = [this](TService& sender, bool& started) { ServiceStart(sender, started); };
  OnExecute = [this](TService& sender) { ServiceExecute(sender); };
  OnDestroy = [this](TService& sender) { ServiceDestroy(sender); };

  httpSrc.TimeOut = IniDefault::SourceTimeout * 1000;
  httpSrc.InputFileMode = true;
  httpSrc.OnStatus = [this](THttpClient& c, const std::string& s) { httpStatus(c, s); };
  httpSrc.OnFailure = [this](int cmd) { httpSrcFailure(cmd); };
  httpSrc.OnAuthenticationNeeded = [this](THttpClient& c) { httpSrcAuthenticationNeeded(c); };

  httpDst.TimeOut = IniDefault::ServerTimeout * 1000;
  httpDst.InputFileMode = false;
  httpDst.HeaderInfo.LocalProgram = std::string("Zelvo/1.0 ") + kContactAddress;
  httpDst.OnStatus = [this](THttpClient& c, const std::string& s) { httpStatus(c, s); };
  httpDst.OnFailure = [this](int cmd) { httpDstFailure(cmd); };
  httpDst.OnAuthenticationNeeded = [this](THttpClient& c) { httpDstAuthenticationNeeded(c); };
  httpDst.OnAboutToSend = [this](THttpClient& c) { httpDstAboutToSend(c); };
  for (THttpClient* client : {&httpSrc, &httpDst}) {
    client->StopDeadline = &StopDeadline();
    client->Port = 0;
    client->ProxyPort = 0;
    client->ReportLevel = 0;
    client->Body = "Default.htm";
    client->Header = "Head.txt";
    client->OutputFileMode = false;
  }
}

TZelvoSvc::~TZelvoSvc() = default;

void TZelvoSvc::ServiceStart(TService&, bool& started) {
  ExitCode = 0;
  std::string iniPath = ChangeFileExt(ExecutablePath(), ".ini");
  IniFile = std::make_unique<TIniFile>(iniPath, IniFileIsComplete);
  // Copies of the INI (with its passwords) that a killed state write left behind.
  (void)IniFile->RemoveStaleTemporaries();
  IniFile->OnWriteSkipped = [this, iniPath](const std::string& section, const std::string& key) {
    WriteLog(kSkippedWriteLine, iniPath, section, key);
  };
  if (!IniFile->HasKey(IniName::Source, IniName::Interval)) {
    std::string message = "\rINI file invalid or not found: " + IniPathText(iniPath);
    // The box below says it on the terminal: the system log's echo would repeat it.
    WriteSystemLog(message, EVENTLOG_ERROR_TYPE, false);
    MessageBoxA(message, Name, MB_TO_STDERR | MB_SERVICE_NOTIFICATION);
    DoTerminate();
    ExitCode = 2;
    return;
  }
  LogFileName = ChangeFileExt(iniPath, ".log");
  (void)SetCurrentDir(ExtractFilePath(iniPath));
  started = true;
  WriteLog("");
  WriteLog("Zelvo Service %s started. INI file %s", GetFileVersion(), iniPath, "");
  if (IsReadableByOthers(iniPath)) {
    LogMessage("INI file " + iniPath +
                   " can be read by other users, but it holds passwords and tokens: make it "
                   "readable by its owner only (chmod 600)",
               EVENTLOG_WARNING_TYPE);
  }
}

void TZelvoSvc::ServiceExecute(TService&) {
  ServiceThreadProcessRequests();
  if (!RunOnce) UpdateListener();  // the page answers during the start delay too
  if (!RunOnce) Suspend(IniFile->ReadNumber(IniName::Source, IniName::StartDelay, 0));
  while (!Terminated()) {
    const int interval = RunCycle();
    if (interval < 1) return;
    if (RunOnce) break;
    PublishNextCycle(interval);
    Suspend(interval);
  }
  StopListener();
  if (LogStream.Good()) {
    LogStream.Write(kTextLineEnd);  // the closing empty line, in the log's own line end
    LogStream.Close();
  }
}

// The deadline follows the monotonic clock, so a step of the wall clock or a
// change of daylight-saving time neither lengthens nor shortens the wait. A
// wake-up with a second or more left writes the level-3 line.
void TZelvoSvc::Suspend(int seconds) {
  if (seconds <= 0) return;
  const TDeadline deadline = TDeadline::InMs(int64_t{seconds} * 1000);
  while (!deadline.Passed() && !Terminated() && !TriggerPending()) {
    WaitForControlRequest(deadline.LeftMs());
    ServiceThreadProcessRequests();
    if (TriggerPending()) return;  // a cycle now
    const int64_t remaining = deadline.LeftMs() / 1000;
    if (remaining >= 1)
      WriteLogLevel(3, kSuspendLine, std::to_string(seconds), std::to_string(remaining), "");
  }
}

std::string TZelvoSvc::GetFileVersion() { return kFileVersion; }

void TZelvoSvc::ServiceDestroy(TService&) {
  StopListener();
  IniFile.reset();
}
