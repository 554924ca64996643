// The status page in a real browser: headless Chromium opens "/" of a running
// service with two servers, one updated and one held, inside a network
// namespace of the test's own (so the browser reaches nothing but loopback).
// The test reads the page's text from the browser's DOM and saves a
// screenshot at phone width as status-page.png in its working folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/Harness.h"
#include "support/ListenerClient.h"
#include "support/Steps.h"
#include "support/TestServer.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

std::string ChromiumCommand(const std::string& profile, const std::string& what,
                            const std::string& url) {
  return std::string(kChromium) +
         " --headless --no-sandbox --disable-gpu --no-first-run --disable-sync"
         " --disable-background-networking --disable-component-update --hide-scrollbars"
         " --user-data-dir='" +
         profile + "' --window-size=412,1000 " + what + " '" + url + "' 2>/dev/null";
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST(StatusPageBrowser, ChromiumShowsTheUpdatedAndTheHeldServer) {
  struct stat st {};
  if (stat(kChromium, &st) != 0) GTEST_SKIP() << "chromium is not installed";
  const std::string screenshot = std::filesystem::current_path().string() + "/status-page.png";
  InNetworkNamespace("true", [&] {
    TestServer source, good, held;
    source.SetDefault(ScriptedReply::Ok("IP: 203.0.113.7"));
    good.SetDefault(ScriptedReply::Ok("good 203.0.113.7"));
    held.SetDefault(ScriptedReply::Ok("badauth"));
    ServiceRun run;
    const std::string listen = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    run.WriteIni(
        "[Source]\nInterval=3600\nLog=1\nPrefix=IP: \nURL=" + source.Url() + "\nListen=" + listen +
        "\n[Srv1]\nURL=" + good.Url("/nic/update?hostname=home.example.org&myip=%s") +
        "\nStatusOK=good\nMaxInterval=604800\n[Srv2]\nURL=" +
        held.Url("/update?token=secret-token&ip=%s") + "\nStatusOK=good\nStatusStop=badauth\n");
    run.Start();
    ASSERT_TRUE(run.WaitForLog("held: the server answered", kStepLimit)) << run.Log();
    ASSERT_TRUE(ServiceRun::WaitUntil(
        [&] { return Contains(HttpGet(listen, "/status.json").Body, "\"cycles\":1"); },
        kStepLimit));
    const std::string url = "http://" + listen + "/";
    std::string dom;
    ASSERT_EQ(RunShell(ChromiumCommand(run.Dir() + "/profile", "--dump-dom", url), dom), 0) << dom;
    for (const char* text :
         {"Zelvo status", "203.0.113.7", "[Srv1] 127.0.0.1:", "updated", "nothing due",
          "[Srv2] 127.0.0.1:", "held: the server answered \"badauth\"", "Health: [Srv2] held",
          "ZelvoSvc 1.3.3.0"})
      EXPECT_TRUE(Contains(dom, text)) << text << "\n" << dom;
    EXPECT_FALSE(Contains(dom, "secret-token"));
    std::string output;
    std::filesystem::remove(screenshot);
    EXPECT_EQ(
        RunShell(ChromiumCommand(run.Dir() + "/profile", "--screenshot='" + screenshot + "'", url),
                 output),
        0)
        << output;
    EXPECT_GT(std::filesystem::exists(screenshot) ? std::filesystem::file_size(screenshot) : 0,
              1000u);
    Stop(run);
  });
}
