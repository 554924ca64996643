// Starts a service, or sends it stop, pause, continue or interrogate through
// ControlService (Wine's sc and net cannot pause), and prints the status the
// manager returned for the request (for a start: the first pending one), then
// the status it settles in, the states as sc names them:
//   zelvo_windows_control NAME start|stop|pause|continue|interrogate
// Except for interrogate it holds the named event Global\ZelvoTestGate while
// it sends, which the recording service waits for before it starts and
// before it serves a request, so that the pending state can be read.
//   zelvo_windows_control keep
// waits for at most 15 minutes and keeps Wine's system processes (the service
// control manager among them) alive between the test's commands: Wine ends
// them with the last program of the prefix, and a restarted manager starts
// every automatic service again, under the start lock the tests then meet.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
    default:
      return "UNKNOWN";
  }
}

// One status as the tests read it: the state, the controls it accepts, the
// wait hint in milliseconds and whether the check point is set.
void Print(const char* when, const SERVICE_STATUS& status) {
  std::printf("%s %s accepts 0x%lx hint %lu%s\n", when, StateName(status.dwCurrentState),
              status.dwControlsAccepted, status.dwWaitHint,
              status.dwCheckPoint ? " checkpoint" : "");
}

bool Pending(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
         state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "keep") == 0) {
    // Ended with the prefix's server; a named event lets a test end it early.
    HANDLE end = CreateEventW(nullptr, TRUE, FALSE, L"Global\\ZelvoTestKeeperEnd");
    // Wine's manager starts the prefix's automatic services after the boot
    // has returned, holding the start lock meanwhile, and refuses every
    // start until then. No event tells the end: a bounded poll of the lock
    // (at most 60 s) does; then the test may go on.
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_LOCK);
    bool ready = false;
    for (int i = 0; manager && !ready && i < 600; ++i) {
      if (SC_LOCK lock = LockServiceDatabase(manager)) {
        UnlockServiceDatabase(lock);
        ready = true;
      } else {
        Sleep(100);
      }
    }
    std::printf("%s\n", ready ? "keeping" : "the service control manager stays locked");
    std::fflush(stdout);
    if (manager) CloseServiceHandle(manager);
    WaitForSingleObject(end, 15 * 60 * 1000);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s NAME start|stop|pause|continue|interrogate\n", argv[0]);
    return 2;
  }
  const std::string command = argv[2];
  DWORD control = 0;
  if (command == "stop") control = SERVICE_CONTROL_STOP;
  if (command == "pause") control = SERVICE_CONTROL_PAUSE;
  if (command == "continue") control = SERVICE_CONTROL_CONTINUE;
  if (command == "interrogate") control = SERVICE_CONTROL_INTERROGATE;
  if (control == 0 && command != "start") return 2;

  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceA(manager, argv[1],
                                             SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                                                 SERVICE_INTERROGATE | SERVICE_QUERY_STATUS)
                              : nullptr;
  if (!service) {
    std::fprintf(stderr, "cannot open %s: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  HANDLE gate = control == SERVICE_CONTROL_INTERROGATE
                    ? nullptr
                    : CreateEventW(nullptr, FALSE, FALSE, L"Global\\ZelvoTestGate");
  SERVICE_STATUS status = {};
  if (command == "start") {
    // StartService returns once the start is no longer pending, which the
    // gate holds back: it runs on a thread while the state is read here.
    std::thread starter([&] {
      if (!StartServiceW(service, 0, nullptr))
        std::fprintf(stderr, "StartService failed: error %lu\n", GetLastError());
    });
    // A bounded poll of the manager (at most 10 s) until the service's own
    // start-pending report, whose check point is set: the manager's own
    // START_PENDING, before the process runs, has none.
    for (int i = 0; i < 200; ++i) {
      if (!QueryServiceStatus(service, &status) ||
          (status.dwCurrentState == SERVICE_START_PENDING && status.dwCheckPoint != 0))
        break;
      Sleep(50);
    }
    Print("returned", status);
    SetEvent(gate);
    starter.join();
  } else {
    const BOOL sent = ControlService(service, control, &status);
    const DWORD sendError = GetLastError();
    if (gate) SetEvent(gate);
    if (!sent) {
      std::fprintf(stderr, "ControlService failed: error %lu\n", sendError);
      return 1;
    }
    Print("returned", status);
  }
  if (gate) CloseHandle(gate);
  // A bounded poll of the manager: at most 10 s.
  for (int i = 0; i < 200 && QueryServiceStatus(service, &status) && Pending(status.dwCurrentState);
       ++i)
    Sleep(50);
  Print("settled", status);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 0;
}
