// The shared test steps over ServiceRun: INI values read back, runs ended at
// a log line, and the parts of a recorded request.
#include "support/Steps.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <csignal>
#include <cstdlib>

#include "config/IniFile.h"
#include "platform/base/Exception.h"

std::string Value(const std::string& ini, const std::string& section, const std::string& key) {
  bool found = false;
  return IniLookup(ini, section, key, found);
}

std::string Value(const ServiceRun& run, const std::string& section, const std::string& key) {
  return Value(run.Ini(), section, key);
}

void Stop(ServiceRun& run, std::chrono::milliseconds limit) {
  run.Signal(SIGTERM);
  const ExitStatus st = run.Wait(limit);
  EXPECT_TRUE(st.Exited && st.Code == 0) << run.Stderr();
}

void RunUntil(ServiceRun& run, const std::string& text, std::chrono::milliseconds limit) {
  run.Start();
  EXPECT_TRUE(run.WaitForLog(text, limit)) << run.Log();
  Stop(run, limit);
}

void RunCycles(ServiceRun& run, const std::string& text, int count,
               std::chrono::milliseconds limit) {
  run.Start();
  EXPECT_TRUE(ServiceRun::WaitUntil([&] { return run.CountLog(text) >= count; }, limit))
      << run.Log();
  Stop(run, limit);
}

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::string RequestLine(const std::string& request) {
  return request.substr(0, request.find("\r\n"));
}

bool HasHeader(const std::string& request, const std::string& line) {
  return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

void InNetworkNamespace(const std::string& setup, const std::function<void()>& body) {
  const ExitStatus child = RunInChild([&] {
    if (unshare(CLONE_NEWNET) != 0) return 77;
    const std::string script = "ip link set lo up && " + setup + " >/dev/null 2>&1";
    if (std::system(script.c_str()) != 0) return 78;
    body();
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  ASSERT_TRUE(child.Exited);
  if (child.Code == 77) GTEST_SKIP() << "no network namespace can be made here";
  if (child.Code == 78) GTEST_SKIP() << "the veth pair could not be set up (iproute2?)";
  EXPECT_EQ(child.Code, 0) << "see the child's failures above";
}

std::optional<Exception> GetFailure(THttpClient& client, const std::string& url) {
  try {
    client.Get(url);
  } catch (const Exception& e) {
    return e;
  }
  return std::nullopt;
}

std::string GetMessage(THttpClient& client, const std::string& url) {
  const std::optional<Exception> failure = GetFailure(client, url);
  return failure ? failure->Message() : "";
}
