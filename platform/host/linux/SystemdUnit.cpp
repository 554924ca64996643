// The systemd unit file: its hardened text, its atomic creation beside the
// enable link, its removal, and the reload of systemd's unit list.
#include "platform/host/SystemdUnit.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/Exception.h"
#include "platform/base/Files.h"

// Writes this program's systemd unit into a unit folder, links it from the multi-user wants
// folder, removes both again, and asks systemd to reload its unit list. InstallUnit checks the
// folder and refuses an existing unit or an unusable path. It then writes the text to a temporary
// file, hard-links that into place, adds the enable link and syncs the folder. UninstallUnit
// removes the link first, then the unit. Expected outcomes come back as a TUnitResult; a folder
// that cannot be reached or written throws instead.
extern char** environ;

namespace {

// UnitDirectory uses this unless ZELVOSVC_UNIT_DIR is set and non-empty; ReloadServiceManager
// reloads only for this folder.
constexpr const char* kDefaultUnitDir = "/etc/systemd/system";
constexpr const char* kWantsDir = "multi-user.target.wants";

// The sandbox: the program needs its own folder (INI, log, body file), the
// network, the system log and the notify socket, and no capability at all.
constexpr const char* kHardening =
    "NoNewPrivileges=yes\n"
    "ProtectSystem=strict\n"
    "PrivateTmp=yes\n"
    "ProtectHome=yes\n"
    "PrivateDevices=yes\n"
    "PrivateMounts=yes\n"
    "ProtectKernelTunables=yes\n"
    "ProtectKernelModules=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectControlGroups=yes\n"
    "ProtectClock=yes\n"
    "ProtectHostname=yes\n"
    "ProtectProc=invisible\n"
    "ProcSubset=pid\n"
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
    "RestrictNamespaces=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictSUIDSGID=yes\n"
    "LockPersonality=yes\n"
    "MemoryDenyWriteExecute=yes\n"
    "SystemCallArchitectures=native\n"
    "SystemCallFilter=@system-service\n"
    "SystemCallFilter=~@resources\n"
    "SystemCallErrorNumber=EPERM\n"
    "CapabilityBoundingSet=\n"
    "UMask=0077\n"
    "LimitCORE=0\n";

std::string ErrnoText() { return std::strerror(errno); }

// Throws unless `dir` is an existing folder.
void RequireFolder(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    // Copied before the message is built, so the exception carries stat's own error code.
    const int err = errno;
    throw Exception(TErrorKind::File, "Unit folder " + dir + " cannot be reached: " + ErrnoText(),
                    err);
  }
  if (!S_ISDIR(st.st_mode)) throw Exception("Unit folder " + dir + " is not a folder");
}

[[noreturn]] void ThrowUnwritable(const std::string& dir, const std::string& detail) {
  throw Exception("Unit folder " + dir + " cannot be written: " + detail);
}

// Writes `text` durably to a fresh temporary file beside `unitPath`; returns its path.
std::string WriteTempFile(const std::string& dir, const std::string& unitPath,
                          const std::string& text) {
  std::string tmp;
  const FileResult written = WriteTemporaryFile(unitPath, text, 0644, tmp);
  if (!written) ThrowUnwritable(dir, written.Reason());
  return tmp;
}

// Makes the folder's new or removed names durable; throws when it cannot.
void SyncUnitFolder(const std::string& dir) {
  const FileResult synced = SyncFolder(dir);
  if (!synced) ThrowUnwritable(dir, synced.Reason());
}

// Links `unitPath` from the wants folder, replacing a stale link.
bool CreateEnableLink(const std::string& unitDir, const std::string& unitPath,
                      const std::string& linkPath) {
  std::string wants = unitDir + "/" + kWantsDir;
  // EEXIST is accepted so that a wants folder made by another unit is reused.
  if (mkdir(wants.c_str(), 0755) != 0 && errno != EEXIST) return false;
  if (symlink(unitPath.c_str(), linkPath.c_str()) == 0) return true;
  // Only an existing entry is replaced, by one unlink and one retry; any other failure returns
  // false with errno left for the caller's message.
  if (errno != EEXIST || unlink(linkPath.c_str()) != 0) return false;
  return symlink(unitPath.c_str(), linkPath.c_str()) == 0;
}

std::string ResolvedPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

}  // namespace

std::string UnitDirectory() {
  const char* dir = std::getenv("ZELVOSVC_UNIT_DIR");
  return (dir != nullptr && *dir != '\0') ? std::string(dir) : std::string(kDefaultUnitDir);
}

bool IsSafeUnitPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  for (char c : path) {
    auto u = static_cast<unsigned char>(c);
    // Control characters, DEL, double quotes and backslashes are refused so that the path cannot
    // break the ExecStart line or the quoting QuoteUnitPath adds.
    if (u < 0x20 || u == 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

std::string QuoteUnitPath(const std::string& path) {
  std::string out;
  bool blank = false;
  for (char c : path) {
    // systemd reads '%' as a specifier, so it is doubled; e.g. "/opt/a b%/x" becomes "\"/opt/a
    // b%%/x\"", quoted because it holds a space.
    if (c == '%') out += '%';
    if (c == ' ') blank = true;
    out += c;
  }
  return blank ? "\"" + out + "\"" : out;
}

std::string UnitFileText(const std::string& description, const std::string& exePath) {
  return "[Unit]\n"
         "Description=" +
         description +
         "\n"
         "Documentation=man:ZelvoSvc(8)\n"
         "Wants=network-online.target\n"
         "After=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" +
         QuoteUnitPath(exePath) +
         "\n"
         "Restart=on-failure\n"
         "RestartSec=60\n"
         "ReadWritePaths=" +
         QuoteUnitPath(FolderOf(exePath)) +
         "\n"
         // The program folder is writable for the INI file and the log; the
         // executable itself is not.
         "ReadOnlyPaths=" +
         QuoteUnitPath(exePath) + "\n" + kHardening +
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

TUnitResult InstallUnit(const std::string& unitDir, const std::string& name,
                        const std::string& description, const std::string& exePath) {
  RequireFolder(unitDir);
  std::string unitPath = unitDir + "/" + name + ".service";
  if (FileExists(unitPath)) return TUnitResult::AlreadyExists;
  if (!IsSafeUnitPath(exePath)) return TUnitResult::UnsafePath;
  std::string tmp = WriteTempFile(unitDir, unitPath, UnitFileText(description, exePath));
  // link() never replaces: a unit that appeared meanwhile is kept.
  int linked = link(tmp.c_str(), unitPath.c_str());
  // Saved before unlink(tmp), which may overwrite errno.
  int linkErrno = errno;
  unlink(tmp.c_str());
  if (linked != 0 && linkErrno == EEXIST) return TUnitResult::AlreadyExists;
  if (linked != 0) ThrowUnwritable(unitDir, std::strerror(linkErrno));
  std::string linkPath = unitDir + "/" + kWantsDir + "/" + name + ".service";
  if (!CreateEnableLink(unitDir, unitPath, linkPath)) {
    // The error text is taken before unlink changes errno. The unit is removed so that a retry
    // does not stop at AlreadyExists without an enable link.
    std::string detail = ErrnoText();
    unlink(unitPath.c_str());
    ThrowUnwritable(unitDir, detail);
  }
  SyncUnitFolder(unitDir);
  return TUnitResult::Ok;
}

TUnitResult UninstallUnit(const std::string& unitDir, const std::string& name) {
  RequireFolder(unitDir);
  std::string unitPath = unitDir + "/" + name + ".service";
  if (!FileExists(unitPath)) return TUnitResult::NotInstalled;
  std::string linkPath = unitDir + "/" + kWantsDir + "/" + name + ".service";
  // A missing enable link (ENOENT) is not an error, so a unit that was never enabled still
  // uninstalls.
  if (unlink(linkPath.c_str()) != 0 && errno != ENOENT) ThrowUnwritable(unitDir, ErrnoText());
  // The unit is removed only after its link, so a failure here leaves no link pointing at a
  // missing file.
  if (unlink(unitPath.c_str()) != 0) ThrowUnwritable(unitDir, ErrnoText());
  SyncUnitFolder(unitDir);
  return TUnitResult::Ok;
}

bool ReloadServiceManager(const std::string& unitDir) {
  struct stat st {};
  // Without /run/systemd/system, systemd is not the running manager: there is nothing to reload,
  // and that counts as success.
  if (stat("/run/systemd/system", &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  // An overridden folder (ZELVOSVC_UNIT_DIR) is compared after resolving links and is left to its
  // user, again reported as success.
  if (ResolvedPath(unitDir) != kDefaultUnitDir) return true;
  std::vector<std::string> words = {"systemctl", "daemon-reload"};
  std::vector<char*> argv = {words[0].data(), words[1].data(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // waitpid is retried on EINTR. The result is true only when systemctl exited normally with
  // status 0.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
