// The service class: the one object that owns the two HTTP clients, the INI
// file, the log stream and the texts shared by every step of a cycle. Its
// members live in service/ as short wrappers over the steps below it, which
// take what they work with and return what they found.
//
// One cycle (RunCycle, service/Cycle.cpp), step by step:
//   1. QuerySource (service/SvcSource.cpp): for each source section,
//      CurrentSection and SourceFamily name it; QuerySourceSection
//      (source/SourceQuery.h) fetches SourceURL through httpSrc (or reads the
//      kept file, or an interface) and gives the address; a change is stored
//      in [Status] LastIP/Changed (LastIP6/Changed6). The INI file carries the
//      address to the next step.
//   2. For each [SrvN] up to the first missing one, CurrentSection names it:
//      CheckServer (service/SvcUpdate.cpp) reads the hold and, through
//      update/ServerState.h, the stamps the decision needs; UpdateServer runs
//      the update step (update/UpdateStep.h): the section's protocol builds
//      the requests, httpDst sends them, and LastAttmpt, LastUpdate or Held
//      are recorded.
//   3. The log is flushed and StatusSummary goes to systemd's STATUS=.
//   CycleSources, CycleAddresses and CycleFailures count what /ONCE reports.
// Errors that end the service (thrown out of RunCycle): a failed INI write
// ("Unable to write to <path>") in steps 1 and 2; an unreadable stored stamp
// in step 2 (logged, TUnreadableStamp); a URL or Data that the expansion
// rejects in step 2. Transfer failures, bad answers and hook failures are
// logged and the cycle goes on.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "config/IniFile.h"
#include "config/IniNames.h"
#include "config/Sections.h"
#include "log/LogArg.h"
#include "log/LogSink.h"
#include "log/SecretMask.h"
#include "platform/base/LogStream.h"
#include "platform/host/Service.h"
#include "platform/net/HttpClient.h"
#include "service/Status.h"
#include "update/UpdateStep.h"

class TStatusListener;
struct TRequestTexts;

class TZelvoSvc : public TService, public TLogSink, public TServerEvents {
 public:
  TZelvoSvc();
  ~TZelvoSvc() override;

  // Fields, in declaration order.
  THttpClient httpSrc;
  THttpClient httpDst;
  std::unique_ptr<TIniFile> IniFile;
  std::string LogFileName;
  std::string SourceURL;
  std::string UpdateURL;
  std::string CurrentSection;
  TLogStream LogStream;
  int SourceFamily = 4;  // the address family of the source being queried
  // The values read from files and the environment in this cycle (and the
  // URLs built from them): masked in every line, hook environment and kept
  // answer. Emptied when a cycle begins, so that a rotated value is read anew.
  TSecretMask Secrets;

  // Service lifecycle (service/).
  void ServiceStart(TService& sender, bool& started);
  void ServiceExecute(TService& sender);
  void ServiceDestroy(TService& sender);
  // One polling cycle (service/Cycle.cpp): the interval read from a complete
  // file (below 1 the cycle logs "Zero Interval set - Execution terminated"
  // and returns it at once), the source query, the server pass (every server
  // updated while ForceUpdate is set, which the cycle clears) and the STATUS=
  // summary for systemd. Returns the interval; throws what the steps throw.
  int RunCycle();
  // After a cycle: frees the answer buffers that a large answer grew and
  // hands the memory back to the system.
  void ReleaseCycleBuffers();
  // /ONCE: one cycle, then stop. /FORCE: the first cycle updates every server.
  bool RunOnce = false;
  bool ForceUpdate = false;
  // True when the last cycle found an address for each source it queried and
  // no update failed.
  bool CycleSucceeded() const;
  // Event points of a cycle (service/Hook.cpp): an address was found; an
  // event ("changed", "updated", "failed") for `section` is recorded (a
  // failure in LastFailure) and handed to the [Source] Hook program. Throw
  // only what a failed INI write throws.
  void NoteAddressFound();
  void ReportEvent(const std::string& event, const std::string& section, const std::string& address,
                   const std::string& result) override;
  // Writes [section] LastFailure: now and the first line of `result` (the
  // answer or the failure's message), for /STATUS. Throws what a failed INI
  // write throws ("Unable to write to <path>").
  void RecordLastFailure(const std::string& section, const std::string& result);
  int CycleSources = 0;    // source queries of the last cycle
  int CycleAddresses = 0;  // addresses they found
  int CycleFailures = 0;   // failed updates
  // The STATUS= summary after a cycle; the servers are counted again only
  // when the INI's text changed since they last were.
  std::string CycleSummary();
  uint64_t SummaryVersion = 0;
  std::optional<TServerCounts> SummaryCounts;
  // Waits `seconds` while serving control requests; ends early on a stop
  // or a trigger.
  void Suspend(int seconds);

  // The status listener (service/Publish.cpp, service/Listener.h): started,
  // moved or stopped as [Source] Listen says at the start of the service and
  // of every cycle; null, with no thread and no board, while Listen is
  // missing. The Publish points copy what a step changed to its board and do
  // nothing without it. Never throw.
  std::unique_ptr<TStatusListener> Listener;
  void UpdateListener();
  void StopListener();
  void PublishAddresses();
  void PublishServer(int number, const std::string& section);
  void PublishCycleEnd(int servers);
  void PublishNextCycle(int seconds);  // negative: a cycle runs now
  void NoteSourceResult(const std::string& section, int family, bool found);
  void NoteEventForListener(const std::string& event, const std::string& section,
                            const std::string& result);
  // Set for a cycle asked for by POST /trigger after an address change: a
  // server whose address changed is updated even inside its MinInterval.
  bool UpdateChangedNow = false;
  int CycleChanges = 0;  // address changes stored by the cycle
  // "1.3.3.0", the compiled-in file version.
  std::string GetFileVersion();

  // Time stamps (service/SvcTime.cpp over config/TimeStamp.h).
  double Now();
  std::string TimeStampNow();
  // 0 for ""; logs and throws Exception for an unreadable stamp.
  double ParseTimeStamp(const std::string& text);

  // Log file (service/SvcLog.cpp over log/LogWriter.h). Server texts are
  // passed as ServerText(...) (log/LogArg.h).
  void WriteLog(const std::string& format, const TLogArg& a1 = {}, const TLogArg& a2 = {},
                const TLogArg& a3 = {}) override;
  void WriteLogLevel(int level, const std::string& format, const TLogArg& a1 = {},
                     const TLogArg& a2 = {}, const TLogArg& a3 = {}) override;
  // The secrets of CurrentSection when a line quotes a server, else none.
  std::vector<std::string> SecretsForServerText(const TLogArg* const (&args)[3]) const;
  // A level-1 line whose text is prescribed: the log gets it as it is, the
  // terminal copy (log/TerminalCopy.h) adds ": " and `cause`.
  void WriteLogWithCause(const std::string& cause, const std::string& format,
                         const TLogArg& a1 = {}, const TLogArg& a2 = {},
                         const TLogArg& a3 = {}) override;

  // HTTP transfer diagnostics (service/SvcHttp.cpp over log/HttpDiagnostics.h).
  void httpStatus(THttpClient& sender, const std::string& status);
  void httpSrcFailure(int cmd);
  void httpDstFailure(int cmd);
  void httpSrcAuthenticationNeeded(THttpClient& sender);
  void httpDstAuthenticationNeeded(THttpClient& sender);
  void LogReceivedData(THttpClient& client, bool stripLineBreaks);

  // Address discovery (service/SvcSource.cpp over source/SourceQuery.h).
  // Visits "Source", "Source1", ...: each address family's sources in turn
  // until one gives an address.
  void QuerySource();
  // Cuts the address of SourceFamily out of httpSrc's answer and stores a
  // change; true when it found a usable address.
  bool httpSrcSuccess();

  // Record update (service/SvcUpdate.cpp over update/ServerState.h and
  // update/UpdateStep.h).
  void CheckServer(const std::string& section);
  void UpdateServer(const std::string& section);
  // UpdateServer without the check of a deferral, which CheckServer made;
  // `texts` are "URL" and "Data" as the check read them (read anew when null).
  void UpdateUndeferredServer(const std::string& section, const TRequestTexts* texts = nullptr);
  // True while an answer that asked to wait defers `section` ("DeferredUntil"
  // later than now); the line that says so is written at `level`.
  bool ServerDeferred(const std::string& section, int level);
  void httpDstAboutToSend(THttpClient& sender);

 private:
  // One line to the log file, the journal and the terminal copy.
  void WriteLogEverywhere(int level, const std::string& format, const TLogArg* const (&args)[3],
                          const std::string& cause);
};

// The process-wide pointer to the one service object.
extern TZelvoSvc* ZelvoSvc;
