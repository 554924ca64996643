// The hook on Windows: CreateProcessW without a shell, the program held open
// from its check to its run, its output collected through a pipe by a reader
// thread, and a job object that ends the program and every process it started
// at the deadline. Also the file facts, the environment and the memory figure.
#include "platform/host/Process.h"

#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <thread>

#include "platform/base/windows/WideText.h"
#include "platform/host/windows/ServiceManager.h"

namespace {

constexpr size_t kMaxOutput = 64 * 1024;

// A HANDLE that closes itself.
struct THandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using THandle = std::unique_ptr<void, THandleCloser>;

std::wstring NameOf(const std::wstring& entry) {
  // "=C:=C:\..." entries keep the drive's current folder: their name starts
  // after the first "=".
  const size_t eq = entry.find(L'=', 1);
  return entry.substr(0, eq);
}

bool SameVariable(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// This process's environment with `extra` added or replacing ("NAME=value";
// a bare "NAME" only removes it), as the double-NUL-ended block
// CreateProcessW takes. Variable names ignore letter case on Windows.
std::wstring ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::wstring> extraWide;
  for (const auto& x : extra) extraWide.push_back(WideText(x));
  std::wstring block;
  if (LPWCH own = GetEnvironmentStringsW()) {
    for (const wchar_t* e = own; *e != L'\0'; e += wcslen(e) + 1) {
      const std::wstring entry = e;
      const std::wstring name = NameOf(entry);
      bool replaced = SameVariable(name, L"NOTIFY_SOCKET");
      for (const auto& x : extraWide) replaced = replaced || SameVariable(NameOf(x), name);
      if (!replaced) block += entry + L'\0';
    }
    FreeEnvironmentStringsW(own);
  }
  for (const auto& x : extraWide)
    if (x.find(L'=') != std::wstring::npos) block += x + L'\0';
  return block + L'\0';
}

// A job that ends every process in it when its last handle closes.
THandle MakeKillingJob() {
  THandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits))
    job.reset();
  return job;
}

// Reads the pipe until its last writer is gone, keeping the first 64 KiB.
void CollectOutput(HANDLE pipe, std::string* out) {
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
    const size_t room = kMaxOutput > out->size() ? kMaxOutput - out->size() : 0;
    out->append(buf, std::min<size_t>(n, room));
  }
}

// Starts `path` suspended with the given standard handles as the only ones
// it inherits, puts it into `job`, then lets it run. The process handle, or
// null with `error` set.
THandle StartInJob(const std::string& path, HANDLE input, HANDLE output, HANDLE job,
                   std::wstring& environment, std::string& error) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributeBytes(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBytes.data());
  HANDLE inherited[] = {input, output};
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    error = SystemErrorText(GetLastError());
    return nullptr;
  }
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = output;
  startup.lpAttributeList = attributes;
  const std::wstring application = WideText(path);
  // The program's path is its only argument (argv[0]); a path holds no quote.
  std::wstring commandLine = L"\"" + application + L"\"";
  PROCESS_INFORMATION process = {};
  const BOOL started =
      CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW |
                         EXTENDED_STARTUPINFO_PRESENT,
                     environment.data(), nullptr, &startup.StartupInfo, &process);
  const DWORD startError = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!started) {
    error = SystemErrorText(startError);
    return nullptr;
  }
  THandle handle(process.hProcess);
  THandle thread(process.hThread);
  // Outside the job it could outlive the limit: it does not run at all then.
  if (!AssignProcessToJobObject(job, process.hProcess)) {
    error = SystemErrorText(GetLastError());
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    return nullptr;
  }
  ResumeThread(process.hThread);
  return handle;
}

// Waits for the process until `deadline`. A stop request wakes the wait,
// which then ends at the stop's deadline if that comes first.
bool WaitForEnd(HANDLE process, const TDeadline& deadline) {
  for (;;) {
    HANDLE handles[2] = {process, nullptr};
    DWORD count = 1;
    if (const TWakeHandle wake = deadline.WakeHandle(); wake != kNoWake)
      handles[count++] = reinterpret_cast<HANDLE>(wake);
    const int ms = deadline.PollMs();
    const DWORD r =
        WaitForMultipleObjects(count, handles, FALSE, ms < 0 ? INFINITE : static_cast<DWORD>(ms));
    if (r == WAIT_OBJECT_0) return true;
    if (r == WAIT_FAILED || deadline.Passed()) return false;
  }
}

TFileFacts FactsOf(DWORD attributes) {
  TFileFacts facts;
  facts.Exists = true;
  facts.Regular = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  // Windows keeps no owner and mode bits: access lives in the file's ACL.
  // The service's own user, readable and runnable by all, writable by the
  // owner unless the read-only attribute is set.
  facts.Owner = ServiceUserId();
  facts.Mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0555 : 0755;
  return facts;
}

}  // namespace

TProgramFile::~TProgramFile() {
  if (IsOpen()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

TProgramFile::TProgramFile(TProgramFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = kNoFile;
}

TProgramFile& TProgramFile::operator=(TProgramFile&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = other.handle_;
    other.handle_ = kNoFile;
  }
  return *this;
}

// The open `program` is held (shared for reading only) while it runs, so the
// path names the file that was checked. When the program ends, the job is
// closed: a process it left behind ends with it, and the pipe with them.
TProgramRun RunProgram(const TProgramFile& program, const std::string& path,
                       const std::vector<std::string>& extraEnv, const TDeadline& deadline) {
  TProgramRun run;
  if (!program.IsOpen()) {
    run.StartError = SystemErrorText(ERROR_INVALID_HANDLE);
    return run;
  }
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
    run.StartError = SystemErrorText(GetLastError());
    return run;
  }
  THandle reader(readEnd), writer(writeEnd);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  THandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  THandle job = MakeKillingJob();
  if (!job || input.get() == INVALID_HANDLE_VALUE) {
    run.StartError = SystemErrorText(GetLastError());
    return run;
  }
  std::wstring environment = ChildEnvironment(extraEnv);
  THandle process =
      StartInJob(path, input.get(), writer.get(), job.get(), environment, run.StartError);
  if (!process) return run;
  run.Started = true;
  writer.reset();  // the child's copy is the only writer left
  input.reset();
  std::thread collector(CollectOutput, reader.get(), &run.Output);
  if (WaitForEnd(process.get(), deadline)) {
    DWORD code = 0;
    if (GetExitCodeProcess(process.get(), &code)) run.ExitCode = static_cast<int>(code);
  } else {
    run.TimedOut = true;
    TerminateJobObject(job.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
  }
  job.reset();  // ends what the program left running, so the pipe closes
  collector.join();
  return run;
}

TFileFacts InspectFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WideText(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return TFileFacts();
  return FactsOf(attributes);
}

bool RealPath(const std::string& path, std::string& real, std::string& error) {
  THandle file(CreateFileW(WideText(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    error = SystemErrorText(GetLastError());
    return false;
  }
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(file.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(file.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (n == 0 || n >= buf.size()) {
    error = SystemErrorText(GetLastError());
    return false;
  }
  buf.resize(n);
  // "\\?\C:\..." is the long-path form; "\\?\UNC\server\share" a network path.
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0)
    buf = L"\\\\" + buf.substr(8);
  else if (buf.rfind(L"\\\\?\\", 0) == 0)
    buf.erase(0, 4);
  real = Utf8Text(buf);
  return true;
}

TProgramFile OpenProgram(const std::string& path, TFileFacts& facts, std::string& error) {
  // No write or delete sharing: while this handle is open, nobody can change
  // the file, replace it or rename it away.
  HANDLE file = CreateFileW(WideText(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info = {};
  if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info)) {
    error = SystemErrorText(GetLastError());
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return TProgramFile();
  }
  facts = FactsOf(info.dwFileAttributes);
  return TProgramFile(reinterpret_cast<TFileHandle>(file));
}

// Windows has no numeric user id: every file counts as the service's own (0,
// as LocalSystem stands for root).
unsigned ServiceUserId() { return 0; }

std::optional<std::string> EnvironmentValue(const std::string& name) {
  const std::wstring wide = WideText(name);
  const DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(wide.c_str(), value.data(), n);
  if (got >= n) return std::nullopt;  // changed between the two calls
  value.resize(got);
  return Utf8Text(value);
}

bool CanReadFile(const std::string& path) {
  THandle file(CreateFileW(WideText(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.get() != INVALID_HANDLE_VALUE;
}

int64_t ResidentMemoryBytes() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<int64_t>(counters.WorkingSetSize);
}
