// The worker's side of the status listener: the listener started, moved or
// stopped as [Source] Listen says, and what each step of a cycle changed
// copied to its board. Without a listener every point returns at once.
#include "config/IniNames.h"
#include "config/TimeStamp.h"
#include "platform/base/Exception.h"
#include "platform/host/Process.h"
#include "service/Listener.h"
#include "service/Main.h"
#include "service/Status.h"
#include "source/ClientSettings.h"
#include "update/Schedule.h"

namespace {

// The runtime fields of a server entry survive its refresh from the INI file.
void KeepRuntime(const TServerStatus& from, TServerStatus& to) {
  to.Outcome = from.Outcome;
  to.LastFailure = from.LastFailure;
  to.LastFailureAt = from.LastFailureAt;
  to.FailingSince = from.FailingSince;
  to.Updates = from.Updates;
  to.Failures = from.Failures;
}

}  // namespace

void TZelvoSvc::UpdateListener() {
  const std::string text = IniFile->ReadText(IniName::Source, IniName::Listen, "");
  // The token may come from a file or the environment; a refused one starts no listener.
  std::string token, refusal;
  const bool tokenUsable =
      ReadSecretSetting(*IniFile, IniName::Source, IniName::ListenToken, Secrets, token, refusal);
  if (text.empty()) {
    if (Listener)
      WriteLog("Listener on %s stopped: [Source] Listen is empty", Listener->ListenText);
    StopListener();
    return;
  }
  if (Listener && Listener->Running() && Listener->ListenText == text && tokenUsable) {
    Listener->SetToken(token);
    return;
  }
  if (!Listener) {
    Listener = std::make_unique<TStatusListener>(
        TListenerHooks{ResidentMemoryBytes, [this] { Control(TControlCode::Trigger); }});
    TStatusSnapshot first = SnapshotOfIni(*IniFile, Now());
    first.Service = true;
    Listener->Board.Change([&first](TStatusSnapshot& s) { s = std::move(first); });
  }
  Listener->Stop();
  Listener->SetToken(token);
  TListenAddress spec;
  std::string error;
  if (!tokenUsable) {
    error = refusal;
  } else if (!ParseListenAddress(text, spec, error)) {
    error = "[Source] Listen=" + text + ": " + error;
  } else if (!spec.Loopback && token.empty()) {
    error = "an address other than loopback needs [Source] ListenToken";
  } else {
    try {
      Listener->Start(spec);
      Listener->ListenText = text;
      Listener->LastError.clear();
      WriteLog(spec.Loopback ? "Listening on %s for the status page"
                             : "Listening on %s for the status page: reachable from other "
                               "machines, the trigger needs ListenToken",
               ListenAddressText(spec));
      return;
    } catch (const Exception& e) {
      error = e.Message() + (e.Reason().empty() ? "" : ": " + e.Reason());
    }
  }
  if (error != Listener->LastError) WriteLog("Listener on %s not started: %s", text, error);
  Listener->LastError = error;
}

void TZelvoSvc::StopListener() {
  if (!Listener) return;
  Listener->Stop();
  Listener.reset();
}

void TZelvoSvc::PublishAddresses() {
  if (!Listener) return;
  std::vector<TAddressStatus> addresses = AddressStatusesOf(*IniFile);
  Listener->Board.Change([&addresses](TStatusSnapshot& s) {
    for (TAddressStatus& a : addresses) {
      for (const TAddressStatus& old : s.Addresses) {
        if (old.Family != a.Family) continue;
        a.Source = old.Source;
        a.FoundLastCycle = old.FoundLastCycle;
      }
    }
    s.Addresses = std::move(addresses);
  });
}

void TZelvoSvc::PublishServer(int number, const std::string& section) {
  if (!Listener) return;
  TServerStatus fresh = ServerStatusOf(*IniFile, section, Now());
  Listener->Board.Change([&](TStatusSnapshot& s) {
    const size_t index = static_cast<size_t>(number - 1);
    if (s.Servers.size() <= index) s.Servers.resize(index + 1);
    if (s.Servers[index].Section == section) KeepRuntime(s.Servers[index], fresh);
    s.Servers[index] = std::move(fresh);
  });
}

void TZelvoSvc::PublishCycleEnd(int servers) {
  if (!Listener) return;
  Listener->CycleFamilies = 0;
  const std::string stamp = TimeStampNow();
  Listener->Board.Change([&](TStatusSnapshot& s) {
    if (s.Servers.size() > static_cast<size_t>(servers)) s.Servers.resize(servers);
    ++s.Cycles;
    s.LastCycle = stamp;
  });
}

void TZelvoSvc::PublishNextCycle(int seconds) {
  if (!Listener) return;
  const std::string next = seconds < 0 ? "" : StampOfDateTime(DueTime(Now(), seconds));
  Listener->Board.Change([&next](TStatusSnapshot& s) { s.NextCycle = next; });
}

void TZelvoSvc::NoteSourceResult(const std::string& section, int family, bool found) {
  if (!Listener) return;
  // The first source of a family in a cycle starts the family's record
  // afresh; a later one (tried after a failure) only adds its success.
  const unsigned bit = family == 6 ? 2u : 1u;
  const bool first = (Listener->CycleFamilies & bit) == 0;
  Listener->CycleFamilies |= bit;
  Listener->Board.Change([&](TStatusSnapshot& s) {
    if (!found) ++s.SourceFailures[section];
    for (TAddressStatus& a : s.Addresses) {
      if (a.Family != family || (!first && !found)) continue;
      a.FoundLastCycle = found;
      a.Source = found ? section : "";
    }
  });
}

void TZelvoSvc::NoteEventForListener(const std::string& event, const std::string& section,
                                     const std::string& result) {
  if (event == "changed") ++CycleChanges;
  if (!Listener) return;
  const double now = Now();
  const std::string stamp = TimeStampNow();
  const std::string masked =
      event == "failed" ? MaskSecrets(result.substr(0, 300), SectionSecrets(*IniFile, section))
                        : std::string();
  Listener->Board.Change([&](TStatusSnapshot& s) {
    if (event == "changed") {
      ++s.AddressChanges;
      return;
    }
    TServerStatus& server = ServerEntry(s.Servers, section);
    server.Outcome = event;
    if (event == "updated") {
      ++server.Updates;
      server.FailingSince = 0;
      return;
    }
    ++server.Failures;
    server.LastFailure = masked.empty() ? "no answer text (see the log)" : masked;
    server.LastFailureAt = stamp;
    // Failing since the last success the INI file records, or since now.
    if (server.FailingSince == 0)
      server.FailingSince = server.LastUpdateValue != 0 ? server.LastUpdateValue : now;
  });
}
