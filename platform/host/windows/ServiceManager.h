// The service control manager as the Windows program's command line and entry
// see it: registering and removing the service, and running one TService as
// the service process. Windows only; the header names no Windows type.
#pragma once

#include <functional>
#include <string>

class TService;

// Registers the service `name` with the service control manager: own process,
// started automatically, normal error control, this executable's full path,
// the LocalSystem account, no dependencies. It is not started. False with the
// system's error text in `error` when the manager refuses; `unreachable`
// (when given) tells whether the manager itself could not be opened.
bool InstallService(const std::string& name, const std::string& displayName, std::string& error,
                    bool* unreachable = nullptr);

// Removes the service `name`; a running one is removed once it stops. False
// with the system's error text in `error` when the manager refuses;
// `unreachable` as for InstallService.
bool UninstallService(const std::string& name, std::string& error, bool* unreachable = nullptr);

// Connects this process to the service control manager and runs `service`
// under its Name: the control handler queues the manager's requests to the
// worker, which reports every state. Returns once the service has stopped.
// False with the system's error text in `error` when the process was not
// started by the manager (a console start) or the connection failed.
// `mayRun`, when given, is asked on the service's thread before the worker
// starts: false reports the service stopped with the exit code as it stands.
bool RunServiceDispatcher(TService& service, std::string& error,
                          std::function<bool()> mayRun = nullptr);

// The text Windows gives for a system error code (no trailing line break);
// "Error N" when it has none.
std::string SystemErrorText(unsigned long code);
