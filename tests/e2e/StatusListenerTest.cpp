// The status listener end to end: the built executable with [Source] Listen,
// asked over loopback TCP and a Unix socket for its page, its JSON document
// (against /STATUS --json), its health (and /STATUS --health), its metrics
// (read by Prometheus's own parser) and the trigger with its guards; many
// and slow clients while a cycle runs; no secret in any answer.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Harness.h"
#include "support/ListenerClient.h"
#include "support/Steps.h"
#include "support/TestServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 30s;
constexpr const char* kToken = "Tr1gger-T0ken-value";
constexpr const char* kPassword = "p4ssw0rd-of-srv2";
constexpr const char* kQueryToken = "qu3ry-t0ken-42";
constexpr const char* kHeaderToken = "h3ader-t0ken-77";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A running service with a source page and two servers: [Srv1] answers
// "good", [Srv2] (with credentials in every place) answers "badauth", a stop
// text that holds it.
struct TwoServers {
  TestServer source, good, held;
  ServiceRun run;
  int port = FreeLoopbackPort();
  std::string listen = "127.0.0.1:" + std::to_string(port);

  explicit TwoServers(const std::string& extraSource = "ListenToken=" + std::string(kToken) + "\n",
                      const std::string& heldAnswer = "badauth") {
    source.SetDefault(ScriptedReply::Ok("IP: 203.0.113.7"));
    good.SetDefault(ScriptedReply::Ok("good 203.0.113.7"));
    held.SetDefault(ScriptedReply::Ok(heldAnswer));
    run.WriteIni("[Source]\nInterval=3600\nLog=2\nPrefix=IP: \nURL=" + source.Url() +
                 "\nListen=" + listen + "\n" + extraSource +
                 "[Srv1]\nURL=" + good.Url("/nic/update?hostname=one.example&myip=%s") +
                 "\nStatusOK=good\n[Srv2]\nURL=" +
                 held.Url("/update?token=" + std::string(kQueryToken) + "&ip=%s") +
                 "\nUser=srv2-user\nPass=" + kPassword + "\nHeader1=X-Api-Key: " + kHeaderToken +
                 "\nStatusOK=good\nStatusStop=badauth\n");
  }
  // Starts the service and waits until its first cycle has ended.
  void StartAndWaitForCycle() {
    run.Start();
    ASSERT_TRUE(run.WaitForLog("Listening on " + listen, kLimit)) << run.Log();
    ASSERT_TRUE(ServiceRun::WaitUntil(
        [this] { return !Contains(HttpGet(listen, "/healthz").Body, "no cycle has ended"); },
        kLimit))
        << run.Log();
  }
};

// Runs the executable of `run` with `args` beside the running service.
int RunTool(const ServiceRun& run, const std::string& args, std::string& output) {
  return RunShell("'" + run.ExePath() + "' " + args + " 2>&1", output);
}

// Runs a Python program with Debian's python3 (where Debian's modules are).
int RunPython(const std::string& dir, const std::string& program, std::string& output) {
  WriteFileOrDie(dir + "/check.py", program);
  return RunShell("/usr/bin/python3 '" + dir + "/check.py'", output);
}

int OpenDescriptors(pid_t pid) {
  int count = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++count;
  return count;
}

}  // namespace

TEST(StatusListenerE2E, JsonDocumentMatchesStatusJsonAndThePageShowsBothServers) {
  TwoServers s;
  s.StartAndWaitForCycle();
  ASSERT_TRUE(s.run.WaitForLog("held: the server answered", kLimit)) << s.run.Log();
  const TListenerAnswer json = HttpGet(s.listen, "/status.json");
  ASSERT_EQ(json.Status, 200);
  EXPECT_EQ(json.Header("Content-Type"), "application/json");
  std::string printed;
  ASSERT_EQ(RunTool(s.run, "/STATUS --json", printed), 0) << printed;
  WriteFileOrDie(s.run.Dir() + "/served.json", json.Body);
  WriteFileOrDie(s.run.Dir() + "/printed.json", printed);
  std::string output;
  EXPECT_EQ(RunPython(s.run.Dir(),
                      R"(import json, sys
d = sys.argv[0].rsplit('/', 1)[0] if False else ')" +
                          s.run.Dir() + R"('
served = json.load(open(d + '/served.json'))
printed = json.load(open(d + '/printed.json'))
assert served['version'] == printed['version'] == 1, 'version'
assert printed['service'] is None and served['service']['cycles'] == 1, 'service'
ini = ['section', 'host', 'families', 'last_attempt', 'last_update', 'next', 'next_due',
       'held', 'held_reason']
for a, b in zip(served['servers'], printed['servers'], strict=True):
    for key in ini:
        assert a[key] == b[key], (key, a[key], b[key])
for a, b in zip(served['addresses'], printed['addresses'], strict=True):
    for key in ['family', 'address', 'changed', 'has_source']:
        assert a[key] == b[key], (key, a[key], b[key])
one, two = served['servers']
assert one['outcome'] == 'updated' and one['updates'] == 1 and not one['held'], one
assert two['held'] and two['held_reason'] == 'badauth' and two['outcome'] == 'failed', two
assert served['addresses'][0]['address'] == '203.0.113.7', served['addresses']
assert served['addresses'][0]['source'] == 'Source', served['addresses']
)",
                      output),
            0)
      << output << json.Body << printed;

  const TListenerAnswer page = HttpGet(s.listen, "/");
  ASSERT_EQ(page.Status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.Header("Cache-Control"), "no-store");
  EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_TRUE(Contains(page.Header("Content-Security-Policy"), "default-src 'none'"));
  for (const char* text : {"203.0.113.7", "[Srv1] 127.0.0.1:", "[Srv2] 127.0.0.1:",
                           "held: the server answered &quot;badauth&quot;", "updated"})
    EXPECT_TRUE(Contains(page.Body, text)) << text << "\n" << page.Body;
  const TListenerAnswer head = Exchange(s.listen, "HEAD / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head.Status, 200);
  EXPECT_EQ(head.Body, "");
  // A page reached under a foreign name (DNS rebinding) is refused.
  EXPECT_EQ(Exchange(s.listen, "GET /status.json HTTP/1.1\r\nHost: attacker.example:" +
                                   std::to_string(s.port) + "\r\n\r\n")
                .Status,
            421);
  Stop(s.run);
}

TEST(StatusListenerE2E, HealthIsOkOnlyWithAnAddressAndNoHeldOrFailingServer) {
  struct Row {
    const char* name;
    std::string sourceBody;
    std::string srv2Answer;
    int status;
    std::string line;
  };
  const std::vector<Row> rows = {
      {"all well", "IP: 203.0.113.7", "good", 200, "ok"},
      {"a held server", "IP: 203.0.113.7", "badauth", 503,
       "[Srv2] held: the server answered \"badauth\""},
      {"no address", "router offline", "good", 503, "no IPv4 address found in the last cycle"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TwoServers s("", row.srv2Answer);
    s.source.SetDefault(ScriptedReply::Ok(row.sourceBody));
    s.StartAndWaitForCycle();
    const TListenerAnswer health = HttpGet(s.listen, "/healthz");
    EXPECT_EQ(health.Status, row.status);
    EXPECT_EQ(health.Body, row.line + "\n");
    std::string printed;
    EXPECT_EQ(RunTool(s.run, "/STATUS --health", printed), row.status == 200 ? 0 : 1);
    EXPECT_EQ(printed, row.line + "\n");
    Stop(s.run);
  }
}

TEST(StatusListenerE2E, HealthFollowsTheLastCycleOnly) {
  TwoServers s("ListenToken=" + std::string(kToken) + "\n", "good");
  s.StartAndWaitForCycle();
  EXPECT_EQ(HttpGet(s.listen, "/healthz").Body, "ok\n");
  struct Row {
    const char* page;
    int cycles;
    const char* health;
  };
  const std::vector<Row> rows = {
      {"router offline", 2, "no IPv4 address found in the last cycle\n"},
      {"IP: 203.0.113.7", 3, "ok\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.page);
    s.source.SetDefault(ScriptedReply::Ok(row.page));
    // A trigger is answered 429 within 10 s of the last: the test waits for its turn.
    ASSERT_TRUE(
        ServiceRun::WaitUntil([&] { return PostTrigger(s.listen, kToken).Status == 202; }, kLimit));
    const std::string cycles = "\nzelvo_cycles_total " + std::to_string(row.cycles) + "\n";
    ASSERT_TRUE(ServiceRun::WaitUntil(
        [&] { return Contains(HttpGet(s.listen, "/metrics").Body, cycles); }, kLimit));
    EXPECT_EQ(HttpGet(s.listen, "/healthz").Body, row.health);
  }
  Stop(s.run);
}

TEST(StatusListenerE2E, HealthToolWithoutListenerSaysWhy) {
  ServiceRun run;
  struct Row {
    std::string ini;
    const char* says;
  };
  const int port = FreeLoopbackPort();
  const std::vector<Row> rows = {
      {"[Source]\nInterval=60\n", "no [Source] Listen"},
      {"[Source]\nInterval=60\nListen=somewhere\n", "[Source] Listen=somewhere: expected"},
      {"[Source]\nInterval=60\nListen=127.0.0.1:" + std::to_string(port) + "\n",
       "10061: Connection refused"},
  };
  std::string missing;
  EXPECT_EQ(RunTool(run, "/STATUS --health", missing), 1);  // never 2, which engines reserve
  EXPECT_TRUE(Contains(missing, "not found")) << missing;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.says);
    run.WriteIni(row.ini);
    std::string output;
    EXPECT_EQ(RunTool(run, "/STATUS --health", output), 1);
    EXPECT_TRUE(Contains(output, row.says)) << output;
  }
}

TEST(StatusListenerE2E, MetricsAreReadByPrometheusParser) {
  TwoServers s;
  s.StartAndWaitForCycle();
  const TListenerAnswer metrics = HttpGet(s.listen, "/metrics");
  ASSERT_EQ(metrics.Status, 200);
  EXPECT_EQ(metrics.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  WriteFileOrDie(s.run.Dir() + "/metrics.txt", metrics.Body);
  std::string output;
  EXPECT_EQ(
      RunPython(s.run.Dir(), R"(from prometheus_client.parser import text_string_to_metric_families
text = open(')" + s.run.Dir() + R"(/metrics.txt').read()
values = {}
for family in text_string_to_metric_families(text):
    assert family.name.startswith('zelvo_'), family.name
    for sample in family.samples:
        values[(sample.name, tuple(sorted(sample.labels.items())))] = sample.value
def value(name, **labels):
    return values[(name, tuple(sorted(labels.items())))]
assert value('zelvo_cycles_total') == 1
assert value('zelvo_updates_total', server='Srv1', outcome='updated') == 1
assert value('zelvo_updates_total', server='Srv2', outcome='failed') == 1
assert value('zelvo_updates_total', server='Srv2', outcome='updated') == 0
assert value('zelvo_held_servers') == 1
assert value('zelvo_address_changes_total') == 1
assert 0 <= value('zelvo_seconds_since_last_update', server='Srv1') < 600
assert ('zelvo_seconds_since_last_update', (('server', 'Srv2'),)) not in values
assert value('zelvo_resident_memory_bytes') > 1000000
assert value('zelvo_info', version='1.3.3.0') == 1
)",
                output),
      0)
      << output << metrics.Body;
  Stop(s.run);
}

TEST(StatusListenerE2E, TriggerNeedsItsTokenRunsOneCycleAndIsSpaced) {
  TwoServers s;
  s.StartAndWaitForCycle();
  const size_t before = s.source.RequestCount();
  EXPECT_EQ(Exchange(s.listen, "GET /trigger HTTP/1.1\r\n\r\n").Status, 405);
  EXPECT_EQ(Exchange(s.listen, "GET /trigger HTTP/1.1\r\n\r\n").Header("Allow"), "POST");
  EXPECT_EQ(PostTrigger(s.listen).Status, 401);
  EXPECT_EQ(PostTrigger(s.listen, "wrong-token").Status, 401);
  EXPECT_EQ(s.source.RequestCount(), before);
  EXPECT_EQ(PostTrigger(s.listen, kToken).Status, 202);
  const TListenerAnswer spaced = PostTrigger(s.listen, kToken);
  EXPECT_EQ(spaced.Status, 429);
  const int retry = std::stoi("0" + spaced.Header("Retry-After"));
  EXPECT_GE(retry, 1);
  EXPECT_LE(retry, 10);
  ASSERT_TRUE(s.run.WaitForLog("Cycle triggered by 127.0.0.1:", kLimit)) << s.run.Log();
  ASSERT_TRUE(s.source.WaitForRequests(before + 1, kLimit));
  // One cycle for the two triggers: the wait goes on after it.
  ASSERT_TRUE(ServiceRun::WaitUntil(
      [&] { return Contains(HttpGet(s.listen, "/metrics").Body, "\nzelvo_cycles_total 2\n"); },
      kLimit));
  EXPECT_EQ(s.source.RequestCount(), before + 1);
  Stop(s.run);
}

TEST(StatusListenerE2E, TriggerOverTcpWithoutTokenIsRefusedAndOverUnixSocketAllowed) {
  TwoServers tcp("");
  tcp.StartAndWaitForCycle();
  const TListenerAnswer refused = PostTrigger(tcp.listen);
  EXPECT_EQ(refused.Status, 403);
  EXPECT_TRUE(Contains(refused.Body, "ListenToken")) << refused.Body;
  Stop(tcp.run);

  TwoServers local("");
  const std::string socket = local.run.Dir() + "/zelvo.sock";
  std::string ini = local.run.Ini();
  ini.replace(ini.find("Listen=" + local.listen), 7 + local.listen.size(), "Listen=unix:" + socket);
  local.run.WriteIni(ini);
  local.listen = "unix:" + socket;
  local.StartAndWaitForCycle();
  EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::group_write);
  EXPECT_EQ(HttpGet(local.listen, "/healthz").Status, 503);  // Srv2 is held
  std::string printed;
  EXPECT_EQ(RunTool(local.run, "/STATUS --health", printed), 1);
  EXPECT_TRUE(Contains(printed, "[Srv2] held")) << printed;
  EXPECT_EQ(PostTrigger(local.listen).Status, 202);
  EXPECT_TRUE(local.run.WaitForLog("Cycle triggered by unix (pid ", kLimit)) << local.run.Log();
  Stop(local.run);
  EXPECT_FALSE(fs::exists(socket));  // removed at the stop
}

TEST(StatusListenerE2E, TriggerAfterAnAddressChangeUpdatesInsideMinInterval) {
  TwoServers s;
  // [Srv1] was updated a minute ago with the address the page shows, and its
  // MinInterval holds it back for an hour.
  std::string ini = s.run.Ini();
  ini.replace(ini.find("StatusOK=good\n"), 14,
              "StatusOK=good\nMinInterval=3600\nLastAttmpt=" + StampFromNow(-60) +
                  "\nLastUpdate=" + StampFromNow(-60) + "\n");
  s.run.WriteIni(ini + "[Status]\nLastIP=203.0.113.7\nChanged=" + StampFromNow(-120) + "\n");
  s.StartAndWaitForCycle();
  EXPECT_EQ(s.good.RequestCount(), 0u);
  s.source.SetDefault(ScriptedReply::Ok("IP: 203.0.113.8"));
  EXPECT_EQ(PostTrigger(s.listen, kToken).Status, 202);
  ASSERT_TRUE(s.run.WaitForLog("[Srv1] trigger after an address change - update inside MinInterval",
                               kLimit))
      << s.run.Log();
  ASSERT_TRUE(s.good.WaitForRequests(1, kLimit));
  EXPECT_TRUE(Contains(s.good.Requests()[0], "myip=203.0.113.8"));
  EXPECT_EQ(s.held.RequestCount(), 1u);  // a held server stays held
  Stop(s.run);
}

TEST(StatusListenerE2E, ListenMovesAtTheNextCycle) {
  TwoServers s;
  s.StartAndWaitForCycle();
  const std::string moved = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  std::string ini = s.run.Ini();
  ini.replace(ini.find("Listen=" + s.listen), 7 + s.listen.size(), "Listen=" + moved);
  s.run.WriteIni(ini);
  // Until the next cycle the listener stays where it is.
  EXPECT_EQ(HttpGet(s.listen, "/healthz").Status, 503);
  EXPECT_EQ(PostTrigger(s.listen, kToken).Status, 202);
  ASSERT_TRUE(s.run.WaitForLog("Listening on " + moved, kLimit)) << s.run.Log();
  EXPECT_EQ(HttpGet(moved, "/healthz").Status, 503);
  EXPECT_EQ(HttpGet(s.listen, "/healthz").Status, 0);  // nothing listens there now
  Stop(s.run);
}

TEST(StatusListenerE2E, ABadOrOpenListenIsRefusedAndTheServiceGoesOn) {
  struct Row {
    std::string source;
    const char* logged;
  };
  const std::vector<Row> rows = {
      {"Listen=192.0.2.1:8245\n",
       "Listener on 192.0.2.1:8245 not started: an address other than loopback needs [Source] "
       "ListenToken"},
      {"Listen=192.0.2.1:8245\nListenToken=abc-token\n",
       "Listener on 192.0.2.1:8245 not started: cannot listen on 192.0.2.1:8245: "},
      {"Listen=127.0.0.1:99999\n",
       "Listener on 127.0.0.1:99999 not started: [Source] Listen=127.0.0.1:99999: expected"},
      {"Listen=unix:/nonexistent-folder/zelvo.sock\n",
       "Listener on unix:/nonexistent-folder/zelvo.sock not started: cannot listen on "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    TestServer source;
    source.SetDefault(ScriptedReply::Ok("IP: 203.0.113.7"));
    ServiceRun run;
    run.WriteIni("[Source]\nInterval=3600\nLog=1\nPrefix=IP: \nURL=" + source.Url() + "\n" +
                 row.source);
    run.Start();
    EXPECT_TRUE(run.WaitForLog(row.logged, kLimit)) << run.Log();
    // The cycle runs all the same, and the failure is logged once, not at every cycle.
    EXPECT_TRUE(run.WaitForLog("IP changed from () to (203.0.113.7)", kLimit)) << run.Log();
    Stop(run);
    EXPECT_EQ(run.CountLog("not started"), 1) << run.Log();
  }
}

// 100 silent connections and a client that sends a byte now and then, while
// a cycle waits for a slow update server: a fresh client still gets its
// answer, the cycle's result is unchanged, and every descriptor is closed.
TEST(StatusListenerE2E, ManyAndSlowClientsNeitherBlockOthersNorTheCycle) {
  TwoServers s;
  s.good.SetDefault(ScriptedReply{"HTTP/1.0 200 OK\r\n\r\ngood", 3000ms});
  s.run.Start();
  ASSERT_TRUE(s.run.WaitForLog("Listening on " + s.listen, kLimit)) << s.run.Log();
  ASSERT_TRUE(s.good.WaitForRequests(1, kLimit));  // the cycle waits for its answer now
  std::vector<int> silent;
  for (int i = 0; i < 100; ++i) silent.push_back(OpenSilentConnection(s.port));
  const int slow = OpenSilentConnection(s.port);
  (void)!write(slow, "GET / HT", 8);
  const auto start = std::chrono::steady_clock::now();
  const TListenerAnswer fresh = Exchange(s.listen, "GET /status.json HTTP/1.1\r\n\r\n", 5000ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(fresh.Status, 200);
  EXPECT_LT(took, 2s);  // a bound for a loaded machine; unloaded it is a few ms
  EXPECT_TRUE(Contains(fresh.Body, "\"service\":{\"cycles\":0"));  // the cycle still runs
  ASSERT_TRUE(s.run.WaitForLog("Updated [Srv1]", kLimit)) << s.run.Log();
  EXPECT_EQ(s.good.RequestCount(), 1u);
  for (int fd : silent)
    if (fd >= 0) close(fd);
  close(slow);
  // The listener closes what the clients left; the count of the process's
  // descriptors comes back to what a service without clients holds.
  const int expected = OpenDescriptors(s.run.Pid());
  ASSERT_TRUE(ServiceRun::WaitUntil(
      [&] {
        return HttpGet(s.listen, "/healthz").Status != 0 &&
               OpenDescriptors(s.run.Pid()) <= expected;
      },
      kLimit));
  const int idle = OpenDescriptors(s.run.Pid());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(HttpGet(s.listen, "/").Status, 200);
  ASSERT_TRUE(ServiceRun::WaitUntil([&] { return OpenDescriptors(s.run.Pid()) <= idle; }, kLimit));
  Stop(s.run);
}

TEST(StatusListenerE2E, NoSecretReachesAnyAnswer) {
  // The held server quotes the whole request back, credentials and all.
  TwoServers s("ListenToken=" + std::string(kToken) + "\n",
               std::string("badauth for user srv2-user pass ") + kPassword + " token " +
                   kQueryToken + " key " + kHeaderToken);
  s.held.SetDefault(ScriptedReply::Ok(std::string("nohost: ") + kQueryToken + " " + kPassword +
                                      " " + kHeaderToken));
  s.StartAndWaitForCycle();
  std::string answers;
  for (const char* path : {"/", "/status.json", "/metrics", "/healthz"}) {
    const TListenerAnswer answer = HttpGet(s.listen, path);
    EXPECT_EQ(answer.Status == 200 || answer.Status == 503, true) << path;
    answers += answer.Head + answer.Body;
  }
  std::string printed;
  RunTool(s.run, "/STATUS --json", printed);
  answers += printed;
  EXPECT_TRUE(Contains(answers, "nohost: ***")) << answers;  // the failure is shown, masked
  for (const char* secret : {kToken, kPassword, kQueryToken, kHeaderToken, "srv2-user"})
    EXPECT_FALSE(Contains(answers, secret)) << secret;
  Stop(s.run);
}
