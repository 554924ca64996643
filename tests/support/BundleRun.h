// Runs the process of an OCI runtime bundle (what `umoci unpack` makes of an
// image) the way a container engine does, where no engine can run: in new
// mount and PID namespaces (the program is PID 1 there), chrooted into the
// bundle's root (read-only by default), with /proc, a small /dev and the
// test's bind mounts, as the user, in the folder and with the environment
// that the bundle's config.json names. The network namespace is the caller's:
// run it inside InNetworkNamespace so that the test's servers share its
// loopback. Needs root.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/Harness.h"

// A host file or folder bind-mounted over a path of the bundle's root (the
// target must exist in the image).
struct BundleMount {
  std::string Source;
  std::string Target;
};

class BundleRun {
 public:
  // Reads `bundle`/config.json (with jq); the bundle stays as it is.
  explicit BundleRun(const std::string& bundle);
  ~BundleRun();  // kills a process still running (bounded)
  BundleRun(const BundleRun&) = delete;
  BundleRun& operator=(const BundleRun&) = delete;

  // The process as config.json gives it; a test may change them before Start.
  std::vector<std::string> Args;
  std::vector<std::string> Env;
  std::string Cwd;
  unsigned Uid = 0;
  unsigned Gid = 0;
  // What the sandbox gets besides the root.
  std::vector<BundleMount> Mounts;
  bool ReadOnlyRoot = true;
  bool MountProc = true;

  // Starts the process; false (with Failure() saying why) when the sandbox
  // could not be made.
  bool Start();
  // Sends `sig` to the program (PID 1 of its namespace, as an engine's stop does).
  void Signal(int sig);
  // Waits until it ends or `limit` passes (then it is killed); as ServiceRun::Wait.
  ExitStatus Wait(std::chrono::milliseconds limit);
  // Start, then Wait.
  ExitStatus Run(std::chrono::milliseconds limit);
  // Standard output and error together, so far.
  std::string Output() const;
  std::string Failure() const { return failure_; }

 private:
  std::string root_;
  TempDir scratch_;  // the output file
  pid_t helper_ = -1;
  pid_t program_ = -1;
  std::string failure_;
};
