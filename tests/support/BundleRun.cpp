// The sandbox of BundleRun: a helper process takes new mount and PID
// namespaces and forks the program, which becomes PID 1 there, builds its
// root from the bundle and execs; the helper passes the program's PID up and
// ends with its exit status (128 + the signal when a signal ended it).
#include "support/BundleRun.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

namespace {

std::vector<std::string> JqLines(const std::string& file, const std::string& filter) {
  std::string output;
  if (RunShell("jq -r '" + filter + "' '" + file + "'", output) != 0)
    throw std::runtime_error("jq " + filter + " " + file + ": " + output);
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string JqValue(const std::string& file, const std::string& filter) {
  const auto lines = JqLines(file, filter);
  return lines.empty() ? "" : lines.front();
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Everything the program's side needs, made before the fork: after it only
// async-signal-safe calls are allowed (the test process has threads).
struct Plan {
  std::string Root;
  std::vector<std::string> DevFiles;  // root + "/dev/" + name, host "/dev/" + name
  std::vector<std::string> DevSources;
  std::vector<std::string> MountSources;
  std::vector<std::string> MountTargets;
  std::string Proc;
  std::string Dev;
  std::string Cwd;
  bool ReadOnly = true;
  bool MountProc = true;
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::vector<std::string> Args;
  std::vector<std::string> Env;
};

[[noreturn]] void Fail(int fd, const char* step) {
  const char prefix[] = "bundle sandbox: failed to ";
  (void)!write(fd, prefix, sizeof prefix - 1);
  (void)!write(fd, step, strlen(step));
  (void)!write(fd, "\n", 1);
  _exit(125);
}

[[noreturn]] void EnterAndExec(Plan& p, int outFd, int nullFd, char** argv, char** envp) {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    Fail(outFd, "make / private");
  if (mount(p.Root.c_str(), p.Root.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
    Fail(outFd, "bind the root");
  if (p.ReadOnly &&
      mount(nullptr, p.Root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    Fail(outFd, "make the root read-only");
  if (mount("tmpfs", p.Dev.c_str(), "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=755") != 0)
    Fail(outFd, "mount /dev");
  for (size_t i = 0; i < p.DevFiles.size(); ++i) {
    const int fd = open(p.DevFiles[i].c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) close(fd);
    if (mount(p.DevSources[i].c_str(), p.DevFiles[i].c_str(), nullptr, MS_BIND, nullptr) != 0)
      Fail(outFd, "bind a device");
  }
  for (size_t i = 0; i < p.MountSources.size(); ++i) {
    if (mount(p.MountSources[i].c_str(), p.MountTargets[i].c_str(), nullptr, MS_BIND, nullptr) != 0)
      Fail(outFd, "bind a test mount");
  }
  if (p.MountProc &&
      mount("proc", p.Proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    Fail(outFd, "mount /proc");
  if (chroot(p.Root.c_str()) != 0) Fail(outFd, "chroot");
  if (chdir(p.Cwd.c_str()) != 0) Fail(outFd, "enter the working folder");
  if (setgroups(0, nullptr) != 0 || setgid(p.Gid) != 0 || setuid(p.Uid) != 0)
    Fail(outFd, "take the user");
  dup2(nullFd, 0);
  dup2(outFd, 1);
  dup2(outFd, 2);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
  execve(p.Args[0].c_str(), argv, envp);
  Fail(outFd, "exec the entrypoint");
}

}  // namespace

BundleRun::BundleRun(const std::string& bundle) : root_(bundle + "/rootfs") {
  const std::string config = bundle + "/config.json";
  Args = JqLines(config, ".process.args[]");
  Env = JqLines(config, ".process.env[]");
  Cwd = JqValue(config, ".process.cwd");
  Uid = static_cast<unsigned>(std::stoul(JqValue(config, ".process.user.uid")));
  Gid = static_cast<unsigned>(std::stoul(JqValue(config, ".process.user.gid")));
}

BundleRun::~BundleRun() {
  if (helper_ > 0) (void)Wait(std::chrono::milliseconds(0));
}

bool BundleRun::Start() {
  if (helper_ > 0 || Args.empty()) {
    failure_ = "already started, or no command";
    return false;
  }
  Plan plan;
  plan.Root = root_;
  for (const char* name : {"null", "zero", "full", "random", "urandom", "tty"}) {
    plan.DevFiles.push_back(root_ + "/dev/" + name);
    plan.DevSources.push_back(std::string("/dev/") + name);
  }
  for (const auto& m : Mounts) {
    plan.MountSources.push_back(m.Source);
    plan.MountTargets.push_back(root_ + m.Target);
  }
  plan.Proc = root_ + "/proc";
  plan.Dev = root_ + "/dev";
  plan.Cwd = Cwd.empty() ? "/" : Cwd;
  plan.ReadOnly = ReadOnlyRoot;
  plan.MountProc = MountProc;
  plan.Uid = Uid;
  plan.Gid = Gid;
  plan.Args = Args;
  plan.Env = Env;
  std::vector<char*> argv = Pointers(plan.Args);
  std::vector<char*> envp = Pointers(plan.Env);

  const int outFd =
      open(scratch_.File("output").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int pidPipe[2];
  if (outFd < 0 || nullFd < 0 || pipe2(pidPipe, O_CLOEXEC) != 0) {
    failure_ = "cannot open the output file";
    return false;
  }
  helper_ = fork();
  if (helper_ == 0) {
    if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) Fail(outFd, "make the namespaces");
    const pid_t program = fork();
    if (program == 0) EnterAndExec(plan, outFd, nullFd, argv.data(), envp.data());
    (void)!write(pidPipe[1], &program, sizeof program);
    int status = 0;
    if (program < 0 || waitpid(program, &status, 0) != program) _exit(124);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  close(outFd);
  close(nullFd);
  close(pidPipe[1]);
  struct pollfd pfd = {pidPipe[0], POLLIN, 0};
  if (helper_ < 0 || poll(&pfd, 1, 10000) != 1 ||
      read(pidPipe[0], &program_, sizeof program_) != sizeof program_ || program_ <= 0) {
    failure_ = "the sandbox did not start: " + Output();
    program_ = -1;
  }
  close(pidPipe[0]);
  return program_ > 0;
}

void BundleRun::Signal(int sig) {
  if (program_ > 0) kill(program_, sig);
}

ExitStatus BundleRun::Wait(std::chrono::milliseconds limit) {
  ExitStatus st;
  if (helper_ <= 0) return st;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(helper_, &status, WNOHANG) != helper_) {
    if (std::chrono::steady_clock::now() >= deadline) {
      st.TimedOut = true;
      // The end of PID 1 ends every process of its namespace.
      if (program_ > 0) kill(program_, SIGKILL);
      kill(helper_, SIGKILL);
      waitpid(helper_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  helper_ = program_ = -1;
  if (st.TimedOut || !WIFEXITED(status)) return st;
  const int code = WEXITSTATUS(status);
  if (code >= 128) {
    st.Signal = code - 128;
  } else {
    st.Exited = true;
    st.Code = code;
  }
  return st;
}

ExitStatus BundleRun::Run(std::chrono::milliseconds limit) {
  if (!Start()) return ExitStatus{};
  return Wait(limit);
}

std::string BundleRun::Output() const { return ReadFileOrEmpty(scratch_.File("output")); }
