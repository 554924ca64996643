// The BIND 9 fixture: named.conf with every path in the test's folder, a zone
// with one A record, and an update-policy that grants the test key the names
// the tests change.
#include "real/BindServer.h"

#include <chrono>
#include <filesystem>

namespace {

using namespace std::chrono_literals;

std::string NamedConf(const std::string& dir) {
  return std::string("options {\n") + "  directory \"" + dir + "\";\n  pid-file \"" + dir +
         "/named.pid\";\n  session-keyfile \"" + dir + "/session.key\";\n" +
         "  listen-on port @PORT@ { 127.0.0.1; };\n  listen-on-v6 { none; };\n"
         "  recursion no;\n  dnssec-validation no;\n  allow-query { any; };\n"
         "  notify no;\n};\n"
         "controls { };\n"
         "key \"" +
         BindServer::kKeyName + "\" {\n  algorithm hmac-sha256;\n  secret \"" +
         BindServer::kSecret + "\";\n};\n" +
         "zone \"" + BindServer::kZone + "\" {\n  type primary;\n  file \"" + dir +
         "/zone.db\";\n  update-policy {\n"
         "    grant " +
         BindServer::kKeyName + " subdomain " + BindServer::kZone +
         ". A AAAA;\n  };\n};\n";
}

const char kZoneFile[] =
    "$TTL 3600\n"
    "@ IN SOA ns.example.test. hostmaster.example.test. 1 3600 600 86400 300\n"
    "@ IN NS ns.example.test.\n"
    "ns IN A 127.0.0.1\n"
    "home IN A 192.0.2.1\n";

}  // namespace

BindServer::BindServer() { WriteFileOrDie(dir_.File("zone.db"), kZoneFile); }

bool BindServer::Start(std::string& error) {
  const std::string named = FindProgram("named");
  if (named.empty() || FindProgram("dig").empty()) {
    error = "BIND is not installed (scripts/test.sh installs bind9 and bind9-dnsutils)";
    return false;
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreeLoopbackPort();
    WriteFileOrDie(dir_.File("named.conf"),
                   ReplaceAll(NamedConf(dir_.Path()), "@PORT@", std::to_string(port_)));
    std::filesystem::remove(dir_.File("named.out"));
    // -g: foreground, logging to standard error, no change of user.
    daemon_.Start({named, "-g", "-4", "-c", dir_.File("named.conf")}, dir_.File("named.out"));
    const bool up = ServiceRun::WaitUntil(
        [&] {
          return ReadFileOrEmpty(dir_.File("named.out")).find(" running\n") != std::string::npos ||
                 !daemon_.Running();
        },
        30s);
    if (up && daemon_.Running()) return true;
    daemon_.Stop();
  }
  error = "named did not start: " + Diagnostics();
  return false;
}

std::string BindServer::Dig(const std::string& name, const std::string& type) const {
  std::filesystem::remove(dir_.File("dig.out"));  // RunProgram appends
  const ProgramResult result =
      RunProgram({FindProgram("dig"), "+short", "+time=2", "+tries=2", "@127.0.0.1", "-p",
                  std::to_string(port_), name, type},
                 dir_.Path(), {}, dir_.File("dig.out"), 20s);
  return result.Output;
}

std::string BindServer::Diagnostics() const { return ReadFileOrEmpty(dir_.File("named.out")); }
