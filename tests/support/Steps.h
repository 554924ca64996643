// The steps that tests of the built executable repeat: read a value back from
// the INI file, run until a log line appears, stop, and take a recorded HTTP
// request apart. One copy here instead of one per test file.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/Exception.h"
#include "platform/net/HttpClient.h"
#include "support/Harness.h"

// How long a step waits for the service before it counts as a failure.
inline constexpr std::chrono::milliseconds kStepLimit{30000};

// The value of `key` in `section` of the run's INI file ("" when missing).
std::string Value(const ServiceRun& run, const std::string& section, const std::string& key);
// The value of `key` in `section` of the INI text `ini` ("" when missing).
std::string Value(const std::string& ini, const std::string& section, const std::string& key);

// Sends SIGTERM and expects the service to end with exit code 0 within `limit`.
void Stop(ServiceRun& run, std::chrono::milliseconds limit = kStepLimit);
// Starts the service, expects a log line holding `text` within `limit`, then stops it.
void RunUntil(ServiceRun& run, const std::string& text,
              std::chrono::milliseconds limit = kStepLimit);
// Starts the service, expects `count` log lines holding `text`, then stops it.
void RunCycles(ServiceRun& run, const std::string& text, int count,
               std::chrono::milliseconds limit = kStepLimit);

// How often `needle` occurs in `text` (occurrences may overlap).
int Count(const std::string& text, const std::string& needle);

// The two Accept lines every request carries, as the server receives them.
inline const std::string kAcceptLines =
    "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
    "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n";
// The content-type line of a request without a body of its own.
inline const std::string kFormContentTypeLine =
    "Content-type: application/x-www-form-urlencoded\r\n";

// Runs client.Get(url); the exception it threw, nothing when it returned normally.
std::optional<Exception> GetFailure(THttpClient& client, const std::string& url);

// Runs client.Get(url); the exception's message, "" when it returned normally.
std::string GetMessage(THttpClient& client, const std::string& url);

// The first line of a recorded request, without its CRLF.
std::string RequestLine(const std::string& request);
// True when a recorded request holds the header line `line` exactly.
bool HasHeader(const std::string& request, const std::string& line);

// Runs `body` in a child process inside a network namespace of its own, after
// the shell commands `setup` (e.g. a veth pair); the child's failures are
// reported through its exit code. Skips the test where no namespace or no
// such set-up can be made. Call it as the whole body of a test.
void InNetworkNamespace(const std::string& setup, const std::function<void()>& body);
