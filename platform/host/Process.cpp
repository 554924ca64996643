// posix_spawn of a helper program with its output collected through a pipe,
// and a wait on the pipe and a pidfd that ends at the time limit, when the
// process group is killed. No sleep loop, no shell.
#include "platform/host/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/Deadline.h"
#include "platform/base/FdGuard.h"
#include "platform/base/Files.h"

extern char** environ;

namespace {

constexpr size_t kMaxOutput = 64 * 1024;

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// This process's environment without NOTIFY_SOCKET (only the service may
// talk to systemd), with `extra` added or replacing; an entry of `extra`
// without "=" only removes the variable of that name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = NameOf(entry);
    bool replaced = name == "NOTIFY_SOCKET";
    for (const auto& x : extra) replaced = replaced || NameOf(x) == name;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& x : extra)
    if (x.find('=') != std::string::npos) env.push_back(x);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

// Signals blocked or ignored here (the control signals, SIGPIPE) are reset
// for the child.
void PrepareAttributes(posix_spawnattr_t& attr) {
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGXFSZ, SIGTERM, SIGINT, SIGHUP, SIGTSTP, SIGCONT})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(
      &attr,
      static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
}

// One read; true when it brought data. `open` turns false at the end of the
// pipe or on an error other than "try again".
bool ReadAvailable(int fd, std::string& out, bool& open) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    size_t room = kMaxOutput > out.size() ? kMaxOutput - out.size() : 0;
    out.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    return true;
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) open = false;
  return false;
}

void RecordStatus(int status, TProgramRun& run) {
  if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.Signal = WTERMSIG(status);
}

bool Reap(pid_t pid, int flags, TProgramRun& run) {
  int status = 0;
  pid_t r;
  do r = waitpid(pid, &status, flags);
  while (r < 0 && errno == EINTR);
  if (r != pid) return false;
  RecordStatus(status, run);
  return true;
}

// Collects output until the child has ended and the pipe is drained, or the
// deadline passes (then the group is killed).
void Supervise(pid_t pid, int outFd, int64_t limitMs, TProgramRun& run) {
  FdGuard pidFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  const TDeadline deadline = TDeadline::InMs(limitMs);
  bool pipeOpen = true;
  for (;;) {
    if (deadline.Passed()) break;
    struct pollfd fds[2] = {{pipeOpen ? outFd : -1, POLLIN, 0}, {pidFd.Get(), POLLIN, 0}};
    int r = poll(fds, 2, deadline.PollMs());
    if (r < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) ReadAvailable(outFd, run.Output, pipeOpen);
    bool ended = fds[1].revents != 0 || (pidFd.Get() < 0 && !pipeOpen);
    if (ended && Reap(pid, pidFd.Get() < 0 ? 0 : WNOHANG, run)) {
      // What is left in the pipe; a descendant holding it open is not waited for.
      if (pipeOpen && fcntl(outFd, F_SETFL, O_NONBLOCK) == 0) {
        while (ReadAvailable(outFd, run.Output, pipeOpen)) {
        }
      }
      return;
    }
  }
  run.TimedOut = true;
  kill(-pid, SIGKILL);
  Reap(pid, 0, run);
}

}  // namespace

TProgramRun RunProgramWithLimit(const std::string& path, const std::vector<std::string>& extraEnv,
                                int64_t limitMs) {
  TProgramRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    run.StartError = std::strerror(errno);
    return run;
  }
  FdGuard readEnd(fds[0]);
  FdGuard writeEnd(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawnattr_t attr;
  PrepareAttributes(attr);
  std::vector<std::string> argv = {path};
  std::vector<std::string> env = ChildEnvironment(extraEnv);
  pid_t pid = -1;
  int err =
      posix_spawn(&pid, path.c_str(), &actions, &attr, Pointers(argv).data(), Pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    run.StartError = std::strerror(err);
    return run;
  }
  run.Started = true;
  (void)writeEnd.CloseNow();
  Supervise(pid, readEnd.Get(), limitMs, run);
  return run;
}

TFileFacts InspectFile(const std::string& path) {
  TFileFacts facts;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return facts;
  facts.Exists = true;
  facts.Regular = S_ISREG(st.st_mode);
  facts.Owner = st.st_uid;
  facts.Mode = st.st_mode & 07777;
  return facts;
}

unsigned ServiceUserId() { return geteuid(); }

std::optional<std::string> EnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool CanReadFile(const std::string& path) {
  FdGuard fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.Get() >= 0;
}

int64_t ResidentMemoryBytes() {
  std::string statm;
  if (!ReadWholeFile("/proc/self/statm", statm)) return -1;
  const size_t blank = statm.find(' ');
  if (blank == std::string::npos) return -1;
  int64_t pages = 0;
  for (size_t i = blank + 1; i < statm.size() && statm[i] >= '0' && statm[i] <= '9'; ++i)
    pages = pages * 10 + (statm[i] - '0');
  return pages * sysconf(_SC_PAGESIZE);
}
