// Starting a helper program without a shell and bounding it in time: used for
// the event hook. Also the file facts the hook's safety check looks at, and
// the program opened once so that the file checked is the file run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Deadline.h"
#include "platform/base/FdGuard.h"

// How a program run ended.
struct TProgramRun {
  bool Started = false;    // false: StartError says why
  std::string StartError;  // the system's message when it could not start
  bool TimedOut = false;   // still running at the limit: its process group was killed
  int ExitCode = -1;       // when it ended by itself with exit()
  int Signal = 0;          // when a signal ended it
  std::string Output;      // standard output and error together, cut to 64 KiB
};

// A program file held open from its check to its run (OpenProgram), so that
// the file checked is the file run. Closes itself; moves, never copies.
class TProgramFile {
 public:
  TProgramFile() = default;
  ~TProgramFile();
  TProgramFile(TProgramFile&& other) noexcept;
  TProgramFile& operator=(TProgramFile&& other) noexcept;
  TProgramFile(const TProgramFile&) = delete;
  TProgramFile& operator=(const TProgramFile&) = delete;
  bool IsOpen() const { return handle_ != kNoFile; }

  // The system's handle: a descriptor on POSIX, a HANDLE on Windows; only
  // the per-OS files of this header read or set it.
  TFileHandle Native() const { return handle_; }
  explicit TProgramFile(TFileHandle native) : handle_(native) {}

 private:
  TFileHandle handle_ = kNoFile;
};

// Runs the program file `program` (see OpenProgram: the very file that was
// checked, whatever happens to its path meanwhile) with argv[0] `path`, the environment of this
// process without NOTIFY_SOCKET plus `extraEnv` ("NAME=value", replacing a variable of that name; a
// bare "NAME" removes it), standard input from /dev/null, default signal handling, in a process
// group of its own. At `deadline` (woken by its stop too) the whole group is killed. Never throws.
TProgramRun RunProgram(const TProgramFile& program, const std::string& path,
                       const std::vector<std::string>& extraEnv, const TDeadline& deadline);

// What the safety check of a program or INI file needs to know about it.
struct TFileFacts {
  bool Exists = false;
  bool Regular = false;
  unsigned Owner = 0;  // user id
  unsigned Mode = 0;   // permission bits
};

// stat(2) of `path` (a symbolic link is followed); Exists false when it fails.
TFileFacts InspectFile(const std::string& path);

// The value of the environment variable `name`; nullopt when it is not set.
std::optional<std::string> EnvironmentValue(const std::string& name);

// The real path of `path` (every symbolic link resolved); false with the
// system's message in `error` when it cannot be resolved.
bool RealPath(const std::string& path, std::string& real, std::string& error);

// Opens `path` to run it later (POSIX: O_PATH, close-on-exec, a final
// symbolic link not followed; Windows: shared for reading only, so that
// nobody can change, rename or delete it while it is held) and describes the
// open file in `facts`; a closed TProgramFile with the system's message in
// `error` when it cannot be opened.
TProgramFile OpenProgram(const std::string& path, TFileFacts& facts, std::string& error);

// The effective user id of this process: the user the service runs as.
unsigned ServiceUserId();

// True when this process can open `path` for reading.
bool CanReadFile(const std::string& path);

// The resident memory of this process in bytes (/proc/self/statm); -1 when
// it cannot be read.
int64_t ResidentMemoryBytes();
