// Test harness: runs the built executable in a fresh temporary folder and reads
// back what it left behind (log, INI file, output, exit code).
#include "support/Harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "zelvo-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore write bits a test may have taken away, then remove everything.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(path_, ec);
}

std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileOrDie(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

ServiceRun::ServiceRun() {
  fs::copy_file(ZELVOSVC_EXE, ExePath(), fs::copy_options::overwrite_existing);
  chmod(ExePath().c_str(), 0755);
}

ServiceRun::~ServiceRun() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

bool HasLogStamp(const std::string& line) {
  return line.size() >= kLogStampLength && line[4] == '.' && line[7] == '.' && line[10] == ' ' &&
         line[13] == ':' && line[16] == ':' && line[19] == ' ';
}

std::vector<std::string> ServiceRun::LogMessages() const {
  std::vector<std::string> lines;
  std::istringstream in(Log());
  std::string line;
  while (std::getline(in, line)) {
    if (HasLogStamp(line)) {
      lines.push_back(line.substr(kLogStampLength));
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

namespace {

// True when `given` ("NAME=value" entries) names the variable of `kv`.
bool GivenInEnv(const std::string& kv, const std::vector<std::string>& given) {
  const std::string name = kv.substr(0, kv.find('=') + 1);
  for (const auto& g : given)
    if (g.rfind(name, 0) == 0) return true;
  return false;
}

}  // namespace

namespace {

// A pseudo-terminal as a pipe would be: [0] the side read here, [1] the
// terminal the child writes to, its output passed through unchanged.
bool OpenTerminal(int (&fds)[2]) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  const int slave = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (slave < 0) {
    close(master);
    return false;
  }
  struct termios mode {};
  if (tcgetattr(slave, &mode) == 0) {
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave, TCSANOW, &mode);
  }
  fds[0] = master;
  fds[1] = slave;
  return true;
}

}  // namespace

void ServiceRun::Start(const std::vector<std::string>& args) {
  if (pid_ > 0) throw std::runtime_error("already started");
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (StderrTerminal ? !OpenTerminal(err) : pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error(StderrTerminal ? "pseudo-terminal" : "pipe");
  std::string exe = ExePath();
  std::string startPath = StartPath.empty() ? exe : StartPath;
  const int exeFd = StartByDescriptor ? open(exe.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    if (kv.rfind("NOTIFY_SOCKET=", 0) == 0 || kv.rfind("INVOCATION_ID=", 0) == 0) continue;
    if (GivenInEnv(kv, Env)) continue;  // the test's value replaces the inherited one
    env.push_back(kv);
  }
  for (const auto& kv : Env) env.push_back(kv);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    // The child starts in its own folder with default signal handling.
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (FileSizeLimit > 0) {
      struct rlimit lim {};
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(FileSizeLimit);
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (chdir(dir_.Path().c_str()) != 0) _exit(126);
    if (User >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(User)) != 0 ||
                      setuid(static_cast<uid_t>(User)) != 0))
      _exit(126);
    std::vector<char*> argv;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    if (exeFd >= 0)
      fexecve(exeFd, argv.data(), envp.data());
    else
      execve(startPath.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (exeFd >= 0) close(exeFd);
  close(out[1]);
  close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
  fcntl(outFd_, F_SETFL, O_NONBLOCK);
  fcntl(errFd_, F_SETFL, O_NONBLOCK);
}

void ServiceRun::Drain() {
  char buf[4096];
  for (int* fd : {&outFd_, &errFd_}) {
    if (*fd < 0) continue;
    std::string& sink = (fd == &outFd_) ? stdout_ : stderr_;
    for (int i = 0; i < 4096; ++i) {
      ssize_t n = read(*fd, buf, sizeof buf);
      if (n > 0) {
        sink.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) {
        close(*fd);
        *fd = -1;
      }
      break;
    }
  }
}

bool ServiceRun::Running() {
  if (pid_ <= 0) return false;
  return waitpid(pid_, nullptr, WNOHANG) == 0 ? true : (pid_ = -1, false);
}

void ServiceRun::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

ExitStatus ServiceRun::Wait(std::chrono::milliseconds limit) {
  ExitStatus st;
  if (pid_ <= 0) return st;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    Drain();
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      st.TimedOut = true;
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    struct pollfd pfd[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    poll(pfd, 2, 10);
  }
  pid_ = -1;
  // Collect what is left in the pipes (bounded: the writer is gone).
  for (int i = 0; i < 64 && (outFd_ >= 0 || errFd_ >= 0); ++i) Drain();
  if (WIFEXITED(status)) {
    st.Exited = true;
    st.Code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    st.Signal = WTERMSIG(status);
  }
  return st;
}

ExitStatus ServiceRun::Run(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  Start(args);
  return Wait(limit);
}

bool ServiceRun::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int ServiceRun::CountLog(const std::string& text) const {
  int n = 0;
  for (const auto& line : LogMessages()) {
    if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

bool ServiceRun::WaitForLog(const std::string& text, std::chrono::milliseconds limit) {
  return WaitUntil(
      [&] {
        Drain();
        return Log().find(text) != std::string::npos;
      },
      limit);
}

long PeakRssKiB(int pid) {
  const std::string status = ReadFileOrEmpty("/proc/" + std::to_string(pid) + "/status");
  const size_t pos = status.find("VmHWM:");
  return pos == std::string::npos ? -1 : std::stol(status.substr(pos + 6));
}

std::string StampFromNow(long offsetSeconds) {
  time_t t = time(nullptr) + offsetSeconds;
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d.%02d.%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

ExitStatus RunInChild(const std::function<int()>& body) {
  ExitStatus st;
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return st;
  st.Exited = WIFEXITED(status);
  if (st.Exited) st.Code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) st.Signal = WTERMSIG(status);
  return st;
}

int RunShell(const std::string& command, std::string& output) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int DescriptorsOpenOn(pid_t pid, const std::string& path) {
  int count = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code unread;
    const std::string target = fs::read_symlink(it->path(), unread).string();
    if (target == path || target == path + " (deleted)") ++count;
  }
  return count;
}
