// fork and fexecve of a helper program opened once, with its output collected
// through a pipe, and a wait on the pipe and a pidfd that ends at the
// deadline, when the process group is killed. No sleep loop, no shell.
#include "platform/host/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// In the child between fork and exec, where only async-signal-safe calls are
// allowed: its own process group, the signals blocked or ignored here (the
// control signals, SIGPIPE) reset, /dev/null as input, the pipe as output.
void PrepareChild(int outFd) {
  (void)setpgid(0, 0);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGXFSZ, SIGTERM, SIGINT, SIGHUP, SIGTSTP, SIGCONT})
    (void)sigaction(sig, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  (void)sigprocmask(SIG_SETMASK, &none, nullptr);
  const int input = open("/dev/null", O_RDONLY);
  if (input >= 0) (void)dup2(input, 0);
  (void)dup2(outFd, 1);
  (void)dup2(outFd, 2);
}

// Forks and runs the open program; the child's exec failure comes back
// through a close-on-exec pipe as its errno. -1 (and `err`) when it did not start.
pid_t StartChild(int programFd, int outFd, std::vector<char*>& argv, std::vector<char*>& envp,
                 int& err) {
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) {
    err = errno;
    return -1;
  }
  FdGuard statusRead(status[0]);
  FdGuard statusWrite(status[1]);
  const pid_t pid = fork();
  if (pid == 0) {
    PrepareChild(outFd);
    // A script's interpreter opens the file again through /dev/fd/N.
    (void)fcntl(programFd, F_SETFD, 0);
    fexecve(programFd, argv.data(), envp.data());
    const int failed = errno;
    (void)!write(status[1], &failed, sizeof failed);
    _exit(127);
  }
  if (pid < 0) {
    err = errno;
    return -1;
  }
  (void)setpgid(pid, pid);  // also here, so that the group exists before any kill
  (void)statusWrite.CloseNow();
  int failed = 0;
  ssize_t n;
  do n = read(static_cast<int>(statusRead.Get()), &failed, sizeof failed);
  while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof failed)) return pid;
  int ignored = 0;
  (void)waitpid(pid, &ignored, 0);
  err = failed;
  return -1;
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
// deadline passes (then the group is killed). A stop request wakes the wait,
// which then ends at the stop's deadline if that comes first.
void Supervise(pid_t pid, int outFd, const TDeadline& deadline, TProgramRun& run) {
  FdGuard pidFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  bool pipeOpen = true;
  for (;;) {
    if (deadline.Passed()) break;
    struct pollfd fds[3] = {{pipeOpen ? outFd : -1, POLLIN, 0},
                            {static_cast<int>(pidFd.Get()), POLLIN, 0},
                            {static_cast<int>(deadline.WakeHandle()), POLLIN, 0}};
    int r = poll(fds, 3, deadline.PollMs());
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

TProgramFile::~TProgramFile() {
  if (IsOpen()) (void)close(static_cast<int>(handle_));
}

TProgramFile::TProgramFile(TProgramFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = kNoFile;
}

TProgramFile& TProgramFile::operator=(TProgramFile&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) (void)close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = kNoFile;
  }
  return *this;
}

TProgramRun RunProgram(const TProgramFile& program, const std::string& path,
                       const std::vector<std::string>& extraEnv, const TDeadline& deadline) {
  TProgramRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    run.StartError = std::strerror(errno);
    return run;
  }
  FdGuard readEnd(fds[0]);
  FdGuard writeEnd(fds[1]);
  std::vector<std::string> args = {path};
  std::vector<std::string> env = ChildEnvironment(extraEnv);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  int err = 0;
  const pid_t pid = StartChild(static_cast<int>(program.Native()), fds[1], argv, envp, err);
  if (pid < 0) {
    run.StartError = std::strerror(err);
    return run;
  }
  run.Started = true;
  (void)writeEnd.CloseNow();
  Supervise(pid, static_cast<int>(readEnd.Get()), deadline, run);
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

bool RealPath(const std::string& path, std::string& real, std::string& error) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  real = buf;
  return true;
}

TProgramFile OpenProgram(const std::string& path, TFileFacts& facts, std::string& error) {
  const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    if (fd >= 0) close(fd);
    return TProgramFile();
  }
  facts.Exists = true;
  facts.Regular = S_ISREG(st.st_mode);
  facts.Owner = st.st_uid;
  facts.Mode = st.st_mode & 07777;
  return TProgramFile(fd);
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
