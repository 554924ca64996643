// The event points of a cycle and the hook they start: the outcome recorded
// for /ONCE, the hook file's safety check, the run bounded to 30 seconds and
// its output and end written to the log.
#include "service/Hook.h"

#include "config/IniNames.h"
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

// Runs the hook and writes what became of it to the log.
void RunHook(TZelvoSvc& svc, const std::string& path, const std::vector<std::string>& env) {
  TFileFacts facts = InspectFile(path);
  if (facts.Exists) {
    std::string why = HookRefusal(facts.Owner, facts.Mode, ServiceUserId());
    if (!why.empty()) {
      svc.WriteLog("Hook refused: %s: %s", path, why);
      return;
    }
  }
  TProgramRun run = RunProgramWithLimit(path, env, int64_t{kHookLimitSeconds} * 1000);
  if (!run.Started) {
    svc.WriteLog("Hook not started: %s: %s", path, run.StartError);
    return;
  }
  for (const auto& line : HookOutputLines(run.Output))
    svc.WriteLogLevel(2, "Hook output: %s", line);
  if (run.TimedOut) {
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
    if (!hook.empty()) {
      // Neither a secret quoted in the result nor a variable that holds one
      // reaches the hook.
      std::vector<std::string> env =
          HookEnvironment(event, section, address, Secrets.Apply(result));
      for (const std::string& name : Secrets.Variables()) env.push_back(name);
      RunHook(*this, hook, env);
    }
  } catch (...) {
    // A hook never changes what the cycle does.
  }
}
