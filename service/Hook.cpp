// The event points of a cycle and the hook they start: the outcome recorded
// for /ONCE, the hook file's safety check, the run bounded to 30 seconds and
// its output and end written to the log.
#include "service/Hook.h"

#include <utility>

#include "config/IniNames.h"
#include "config/SectionSecrets.h"
#include "log/SecretMask.h"
#include "platform/host/Process.h"
#include "service/Main.h"

std::vector<std::string> HookEnvironment(const std::string& event, const std::string& section,
                                         const std::string& address, const std::string& result) {
  return {"ZELVO_EVENT=" + event, "ZELVO_SECTION=" + section, "ZELVO_ADDRESS=" + address,
          "ZELVO_RESULT=" + result.substr(0, kHookResultChars)};
}

std::string HookRefusal(unsigned owner, unsigned mode, unsigned serviceUser) {
  if ((mode & 022) != 0) return "it can be written by other users than its owner";
  if (owner != serviceUser) {
    return "it belongs to user " + std::to_string(owner) + ", not to the service's user " +
           std::to_string(serviceUser);
  }
  return "";
}

std::string HookFolderRefusal(const std::string& folder, unsigned owner, unsigned mode,
                              unsigned serviceUser) {
  // Sticky: others may add files there, but never replace or remove ours.
  if ((mode & 022) != 0 && (mode & 01000) == 0)
    return "its folder " + folder + " can be written by other users";
  if (owner != serviceUser && owner != 0) {
    return "its folder " + folder + " belongs to user " + std::to_string(owner) +
           ", not to the service's user " + std::to_string(serviceUser) + " or root";
  }
  return "";
}

TProgramFile OpenCheckedHook(const std::string& path, unsigned serviceUser, std::string& why,
                             bool& missing) {
  missing = false;
  std::string real;
  if (!RealPath(path, real, why)) {
    missing = true;
    return TProgramFile();
  }
  // Every folder from the root down: whoever may write one could swap the file.
  for (size_t slash = 0; slash != std::string::npos; slash = real.find('/', slash + 1)) {
    const std::string folder = slash == 0 ? "/" : real.substr(0, slash);
    const TFileFacts facts = InspectFile(folder);
    why = HookFolderRefusal(folder, facts.Owner, facts.Mode, serviceUser);
    if (!why.empty()) return TProgramFile();
  }
  TFileFacts facts;
  TProgramFile file = OpenProgram(real, facts, why);
  if (!file.IsOpen()) return TProgramFile();
  why = !facts.Regular || (facts.Mode & 0111) == 0
            ? "it is no executable file"
            : HookRefusal(facts.Owner, facts.Mode, serviceUser);
  return why.empty() ? std::move(file) : TProgramFile();
}

std::vector<std::string> HookOutputLines(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

namespace {

// Runs the hook and writes what became of it to the log. The file is opened
// once, checked as opened and run from that descriptor; a stop ends it at
// the stop's deadline.
void RunHook(TZelvoSvc& svc, const std::string& path, const std::vector<std::string>& env) {
  if (svc.StopDeadline().Passed()) return;  // the stop's time is up: nothing new starts
  std::string why;
  bool missing = false;
  const TProgramFile program = OpenCheckedHook(path, ServiceUserId(), why, missing);
  if (!program.IsOpen()) {
    if (missing)
      svc.WriteLog("Hook not started: %s: %s", path, why);
    else
      svc.WriteLog("Hook refused: %s: %s", path, why);
    return;
  }
  const TDeadline limit =
      TDeadline::InMs(int64_t{kHookLimitSeconds} * 1000).Until(&svc.StopDeadline());
  TProgramRun run = RunProgram(program, path, env, limit);
  if (!run.Started) {
    svc.WriteLog("Hook not started: %s: %s", path, run.StartError);
    return;
  }
  // The hook may echo ZELVO_RESULT: its output is server text.
  for (const auto& line : HookOutputLines(run.Output))
    svc.WriteLogLevel(2, "Hook output: %s", ServerText(line));
  if (run.TimedOut && svc.StopDeadline().Requested()) {
    svc.WriteLog("Hook killed: %s still ran when the service stopped", path);
  } else if (run.TimedOut) {
    svc.WriteLog("Hook killed: %s ran longer than %s seconds", path,
                 std::to_string(kHookLimitSeconds));
  } else if (run.Signal != 0) {
    svc.WriteLog("Hook ended by signal %s: %s", std::to_string(run.Signal), path);
  } else if (run.ExitCode != 0) {
    svc.WriteLog("Hook ended with exit code %s: %s", std::to_string(run.ExitCode), path);
  }
}

}  // namespace

void TZelvoSvc::NoteAddressFound() { ++CycleAddresses; }

void TZelvoSvc::ReportEvent(const std::string& event, const std::string& section,
                            const std::string& address, const std::string& result) {
  if (event == "failed") {
    ++CycleFailures;
    RecordLastFailure(section, result);
  }
  NoteEventForListener(event, section, result);
  try {
    const std::string hook = IniFile ? IniFile->ReadText(IniName::Source, IniName::Hook, "") : "";
    if (hook.empty()) return;
    // Neither a secret quoted in the result (one read from outside, or one of
    // the section that a server echoed) nor a variable that holds one reaches
    // the hook.
    const std::string shown =
        MaskSecrets(std::string_view(Secrets.Apply(result)).substr(0, kHookResultChars),
                    MaskableSecrets(SectionSecrets(*IniFile, section)));
    std::vector<std::string> env = HookEnvironment(event, section, address, shown);
    for (const std::string& name : Secrets.Variables()) env.push_back(name);
    RunHook(*this, hook, env);
  } catch (...) {
    // A hook never changes what the cycle does.
  }
}
