// The BIND 9 fixture: named.conf with every path in the test's folder, a zone
// with one A record, and an update-policy that grants the test key the names
// the tests change.
#include "real/BindServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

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
         BindServer::kSecret + "\";\n};\n" + "zone \"" + BindServer::kZone +
         "\" {\n  type primary;\n  file \"" + dir +
         "/zone.db\";\n  update-policy {\n"
         "    grant " +
         BindServer::kKeyName + " subdomain " + BindServer::kZone + ". A AAAA;\n  };\n};\n";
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
  const ProgramResult result = RunProgram({FindProgram("dig"), "+short", "+time=2", "+tries=2",
                                           "@127.0.0.1", "-p", std::to_string(port_), name, type},
                                          dir_.Path(), {}, dir_.File("dig.out"), 20s);
  return result.Output;
}

std::string BindServer::Diagnostics() const { return ReadFileOrEmpty(dir_.File("named.out")); }

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// A socket of `type` bound to 127.0.0.1:`port` (0: any); -1 on failure.
int BoundSocket(int type, int port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(port);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

TruncatingRelay::TruncatingRelay(int targetPort) : target_(targetPort) {
  for (int attempt = 0; attempt < 10 && tcp_ < 0; ++attempt) {
    if (udp_ >= 0) close(udp_);
    udp_ = BoundSocket(SOCK_DGRAM, 0);
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    if (udp_ < 0 || getsockname(udp_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) continue;
    port_ = ntohs(addr.sin_port);
    tcp_ = BoundSocket(SOCK_STREAM, port_);  // the same port for TCP, as DNS has it
  }
  if (tcp_ < 0 || listen(tcp_, 4) != 0 || pipe(stop_) != 0)
    throw std::runtime_error("the relay cannot listen");
  thread_ = std::thread([this] { Run(); });
}

TruncatingRelay::~TruncatingRelay() {
  [[maybe_unused]] const ssize_t woken = write(stop_[1], "x", 1);  // ends the poll
  thread_.join();
  for (int fd : {udp_, tcp_, stop_[0], stop_[1]}) close(fd);
}

void TruncatingRelay::Run() {
  for (;;) {
    pollfd fds[3] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(fds, 3, 60000) <= 0 || fds[2].revents != 0) return;
    if (fds[0].revents != 0) {
      char query[512];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          recvfrom(udp_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 12) continue;
      // The header alone: the query's id and opcode, QR and TC set, no records.
      char answer[12] = {query[0], query[1], static_cast<char>(0x80 | (query[2] & 0x78) | 0x02),
                         0,        0,        0,
                         0,        0,        0,
                         0,        0,        0};
      sendto(udp_, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from), length);
      ++truncated_;
    }
    if (fds[1].revents != 0) {
      const int client = accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) Pass(client);
    }
  }
}

// Copies bytes both ways between `client` and the server until either
// closes (or nothing moves for ten seconds).
void TruncatingRelay::Pass(int client) {
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(target_);
  if (server >= 0 && connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    for (;;) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(fds, 2, 10000) <= 0) break;
      char buffer[4096];
      const int from = fds[0].revents != 0 ? client : server;
      const ssize_t n = read(from, buffer, sizeof buffer);
      if (n <= 0 || write(from == client ? server : client, buffer, static_cast<size_t>(n)) != n)
        break;
    }
  }
  if (server >= 0) close(server);
  close(client);
}
