// The status snapshot rendered as JSON, HTML, a health verdict and Prometheus
// metrics. Every text is escaped for its format; no function reads anything
// but the snapshot.
#include "service/StatusViews.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double kSecondsPerDay = 86400.0;

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else if (c >= 0x80) {
          // Texts are single-byte in the system code page: each byte its own character.
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// A text, or null when it is empty.
std::string JsonText(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

std::string JsonBool(bool value) { return value ? "true" : "false"; }

std::string JsonFamilies(const std::vector<int>& families) {
  std::string out = "[";
  for (size_t i = 0; i < families.size(); ++i) out += (i ? "," : "") + std::to_string(families[i]);
  return out + "]";
}

std::string JsonAddress(const TAddressStatus& a, bool service) {
  std::string found = "null";
  if (service && a.FoundLastCycle) found = JsonBool(*a.FoundLastCycle);
  return "{\"family\":" + std::to_string(a.Family) + ",\"address\":" + JsonText(a.Address) +
         ",\"changed\":" + JsonText(a.Changed) + ",\"has_source\":" + JsonBool(a.HasSource) +
         ",\"source\":" + JsonText(a.Source) + ",\"found_last_cycle\":" + found + "}";
}

std::string JsonServer(const TServerStatus& s, bool service) {
  std::string out = "{\"section\":" + JsonString(s.Section) + ",\"host\":" + JsonText(s.Host) +
                    ",\"families\":" + JsonFamilies(s.Families) +
                    ",\"last_attempt\":" + JsonText(s.LastAttempt) +
                    ",\"last_update\":" + JsonText(s.LastUpdate) + ",\"next\":" + JsonText(s.Next) +
                    ",\"next_due\":" + JsonText(s.NextDue) + ",\"held\":" + JsonBool(s.Held) +
                    ",\"held_reason\":" + JsonText(s.HeldReason);
  if (!service) {
    return out +
           ",\"outcome\":null,\"last_failure\":null,\"last_failure_at\":null,\"updates\":null,"
           "\"failures\":null}";
  }
  return out + ",\"outcome\":" + JsonText(s.Outcome) +
         ",\"last_failure\":" + JsonText(s.LastFailure) +
         ",\"last_failure_at\":" + JsonText(s.LastFailureAt) +
         ",\"updates\":" + std::to_string(s.Updates) +
         ",\"failures\":" + std::to_string(s.Failures) + "}";
}

std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string OrNever(const std::string& stamp) { return stamp.empty() ? "never" : stamp; }

std::string FamiliesText(const std::vector<int>& families) {
  std::string out;
  for (int family : families) out += (out.empty() ? "IPv" : ", IPv") + std::to_string(family);
  return out.empty() ? "none" : out;
}

std::string Row(const std::string& name, const std::string& value, const char* cls = nullptr) {
  return std::string("<tr") + (cls ? std::string(" class=\"") + cls + "\"" : "") + "><th>" +
         HtmlEscape(name) + "</th><td>" + HtmlEscape(value) + "</td></tr>\n";
}

std::string HtmlAddress(const TAddressStatus& a, bool service) {
  std::string out = "<section><h2>" + std::string(a.Family == 6 ? "IPv6 address" : "Address") +
                    "</h2><table>\n" +
                    Row("address", a.Address.empty() ? "none stored" : a.Address) +
                    Row("changed", OrNever(a.Changed));
  if (service) {
    out += Row("source", a.Source.empty() ? (a.HasSource ? "none answered" : "no source")
                                          : "[" + a.Source + "]");
  }
  return out + "</table></section>\n";
}

std::string HtmlServer(const TServerStatus& s, bool service) {
  const char* state = s.Held ? "held" : (s.Outcome == "failed" ? "failed" : "ok");
  std::string out = "<section class=\"" + std::string(state) + "\"><h2>[" + HtmlEscape(s.Section) +
                    "] " + HtmlEscape(s.Host) + "</h2><table>\n" + Row("host", s.Host) +
                    Row("families", FamiliesText(s.Families)) +
                    Row("last update", OrNever(s.LastUpdate)) +
                    Row("last attempt", OrNever(s.LastAttempt));
  if (service) {
    out += Row("outcome", s.Outcome.empty() ? "no update sent since the start" : s.Outcome);
  }
  out += Row("next cycle", s.Next, s.Held ? "warn" : nullptr);
  if (!s.NextDue.empty()) out += Row("next due", s.NextDue);
  if (s.Held) out += Row("held", "the server answered \"" + s.HeldReason + "\"", "warn");
  if (!s.LastFailure.empty())
    out += Row("last failure", s.LastFailureAt + ": " + s.LastFailure, "warn");
  return out + "</table></section>\n";
}

constexpr const char* kStyle =
    "body{font-family:system-ui,sans-serif;margin:1em;max-width:48em;color:#222}"
    "h1{font-size:1.4em}h2{font-size:1.1em;margin:.2em 0}"
    "section{border:1px solid #ccc;border-left:.4em solid #3a3;border-radius:4px;"
    "padding:.5em;margin:.6em 0}"
    "section.held,section.failed{border-left-color:#c33}"
    "table{border-collapse:collapse;width:100%}"
    "th{text-align:left;font-weight:normal;color:#666;width:9em;vertical-align:top;padding:.1em}"
    "td{padding:.1em;overflow-wrap:anywhere}tr.warn td{color:#a00}"
    "footer{color:#666;font-size:.85em}";

std::string SecondsSince(double now, double then) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", std::max(0.0, (now - then) * kSecondsPerDay));
  return buffer;
}

std::string LabelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

void Metric(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

std::string StatusJson(const TStatusSnapshot& s) {
  std::string out = "{\"version\":" + std::to_string(kStatusJsonVersion) +
                    ",\"program_version\":" + JsonString(s.ProgramVersion) +
                    ",\"ini_file\":" + JsonString(s.IniFile) +
                    ",\"generated\":" + JsonString(s.Generated) + ",\"service\":";
  if (s.Service) {
    out += "{\"cycles\":" + std::to_string(s.Cycles) + ",\"last_cycle\":" + JsonText(s.LastCycle) +
           ",\"next_cycle\":" + JsonText(s.NextCycle) +
           ",\"address_changes\":" + std::to_string(s.AddressChanges) + "}";
  } else {
    out += "null";
  }
  out += ",\"addresses\":[";
  for (size_t i = 0; i < s.Addresses.size(); ++i)
    out += (i ? "," : "") + JsonAddress(s.Addresses[i], s.Service);
  out += "],\"servers\":[";
  for (size_t i = 0; i < s.Servers.size(); ++i)
    out += (i ? "," : "") + JsonServer(s.Servers[i], s.Service);
  return out + "]}\n";
}

std::string StatusHtml(const TStatusSnapshot& s) {
  const THealth health = HealthOf(s);
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>Zelvo status</title><style>" +
      std::string(kStyle) +
      "</style></head>\n<body>\n<h1>Zelvo status</h1>\n<p>Health: " + HtmlEscape(health.Reason) +
      "</p>\n";
  for (const TAddressStatus& a : s.Addresses) out += HtmlAddress(a, s.Service);
  if (s.Servers.empty()) out += "<p>No server sections ([Srv1] is missing or empty)</p>\n";
  for (const TServerStatus& server : s.Servers) out += HtmlServer(server, s.Service);
  out += "<footer><p>Next cycle: " +
         HtmlEscape(s.NextCycle.empty() ? std::string("running now or not planned") : s.NextCycle) +
         ". Cycles since the start: " + std::to_string(s.Cycles) + ". Page made " +
         HtmlEscape(s.Generated) + ". ZelvoSvc " + HtmlEscape(s.ProgramVersion) +
         ".</p></footer>\n</body></html>\n";
  return out;
}

THealth HealthOf(const TStatusSnapshot& s) {
  if (s.Cycles == 0) return {false, "no cycle has ended yet"};
  std::string reasons;
  auto add = [&reasons](const std::string& reason) {
    reasons += (reasons.empty() ? "" : "; ") + reason;
  };
  for (const TAddressStatus& a : s.Addresses) {
    if (a.HasSource && a.FoundLastCycle && !*a.FoundLastCycle)
      add(std::string(a.Family == 6 ? "no IPv6" : "no IPv4") + " address found in the last cycle");
  }
  for (const TServerStatus& server : s.Servers) {
    if (server.Held) {
      add("[" + server.Section + "] held: the server answered \"" + server.HeldReason + "\"");
      continue;
    }
    if (server.FailingSince == 0) continue;
    const int64_t limit = server.MaxInterval > 0 ? server.MaxInterval : kDefaultFailingLimitSeconds;
    if ((s.Now - server.FailingSince) * kSecondsPerDay > static_cast<double>(limit))
      add("[" + server.Section + "] failing for longer than " + std::to_string(limit) +
          " seconds: " + server.LastFailure);
  }
  if (reasons.empty()) return {true, "ok"};
  // One line, whatever a failure text holds.
  for (char& c : reasons)
    if (c == '\r' || c == '\n') c = ' ';
  return {false, reasons};
}

std::string MetricsText(const TStatusSnapshot& s, int64_t residentBytes) {
  std::string out;
  Metric(out, "zelvo_info", "gauge", "The program's version.");
  out += "zelvo_info{version=\"" + LabelValue(s.ProgramVersion) + "\"} 1\n";
  Metric(out, "zelvo_cycles_total", "counter", "Cycles ended since the service started.");
  out += "zelvo_cycles_total " + std::to_string(s.Cycles) + "\n";
  Metric(out, "zelvo_source_failures_total", "counter",
         "Source sections that gave no address, by section.");
  for (const auto& [source, count] : s.SourceFailures)
    out += "zelvo_source_failures_total{source=\"" + LabelValue(source) + "\"} " +
           std::to_string(count) + "\n";
  Metric(out, "zelvo_updates_total", "counter", "Update requests by server and outcome.");
  for (const TServerStatus& server : s.Servers) {
    const std::string label = "server=\"" + LabelValue(server.Section) + "\"";
    out += "zelvo_updates_total{" + label + ",outcome=\"updated\"} " +
           std::to_string(server.Updates) + "\n";
    out += "zelvo_updates_total{" + label + ",outcome=\"failed\"} " +
           std::to_string(server.Failures) + "\n";
  }
  Metric(out, "zelvo_seconds_since_last_update", "gauge",
         "Seconds since the last successful update, by server (absent: never).");
  for (const TServerStatus& server : s.Servers) {
    if (server.LastUpdateValue == 0) continue;
    out += "zelvo_seconds_since_last_update{server=\"" + LabelValue(server.Section) + "\"} " +
           SecondsSince(s.Now, server.LastUpdateValue) + "\n";
  }
  Metric(out, "zelvo_address_changes_total", "counter",
         "Address changes stored since the service started.");
  out += "zelvo_address_changes_total " + std::to_string(s.AddressChanges) + "\n";
  Metric(out, "zelvo_held_servers", "gauge", "Servers held until their settings change.");
  size_t held = 0;
  for (const TServerStatus& server : s.Servers) held += server.Held ? 1 : 0;
  out += "zelvo_held_servers " + std::to_string(held) + "\n";
  Metric(out, "zelvo_triggers_total", "counter", "Cycles asked for through POST /trigger.");
  out += "zelvo_triggers_total " + std::to_string(s.Triggers) + "\n";
  if (residentBytes >= 0) {
    Metric(out, "zelvo_resident_memory_bytes", "gauge", "Resident memory of the process.");
    out += "zelvo_resident_memory_bytes " + std::to_string(residentBytes) + "\n";
  }
  return out;
}
