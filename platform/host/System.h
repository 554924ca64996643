// The pieces of the host system the service talks to directly: the system log
// (the event log of the service), message boxes (printed to the terminal on
// Linux, real boxes on Windows), and the service manager's status
// notifications (the sd_notify protocol; on Windows the framework's service
// status says it all).
//
// A Windows file includes this header before <windows.h>: its constants share
// the names (and values) of Windows macros, which must not rewrite them.
#pragma once

#include <exception>
#include <string>

constexpr int EVENTLOG_ERROR_TYPE = 1;
constexpr int EVENTLOG_WARNING_TYPE = 2;
constexpr int EVENTLOG_INFORMATION_TYPE = 4;

// The box flags that decide where a box is printed (no other flag has an
// effect on a terminal): no flag prints on standard output, MB_ICONERROR and
// our own MB_TO_STDERR on standard error.
constexpr unsigned MB_TO_STDOUT = 0x0;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_TO_STDERR = 0x80000000;
// Flags with an effect on Windows only: a box that holds the whole program
// until closed, and one shown on the user's desktop even from a service.
constexpr unsigned MB_TASKMODAL = 0x2000;
constexpr unsigned MB_SERVICE_NOTIFICATION = 0x00200000;

// Writes one entry to syslog(3) under the system-log name, facility daemon; an
// error entry at LOG_ERR, a warning at LOG_WARNING, anything else at LOG_INFO.
// With `echo` false the entry is not echoed on standard error even while the
// echo is on (the terminal was told already).
void WriteSystemLog(const std::string& text, int eventType, bool echo = true);

// Sets the system-log name: the ident of the entries and the prefix of echoed
// lines. The framework sets the service's Name; until then it is the name of
// the program's file.
void SetSystemLogName(const std::string& name);

// The system-log name now.
std::string SystemLogName();

// Also prints every system-log entry on standard error, as one line (for a
// service run in the foreground with /RUN). Off by default.
void SetSystemLogEcho(bool echo);

// The one line printed on standard error for an echoed system-log entry:
// the system-log name, ": " and the text with CR/LF runs turned into single
// blanks, trimmed.
std::string SystemLogEchoLine(const std::string& text);

// The box as printed: the caption, a line break, then the text with every CR
// turned into a line break, and a final line break.
std::string MessageBoxText(const std::string& text, const std::string& caption);

// Linux: prints the caption, then the text with every CR turned into a line
// break; error boxes (MB_ICONERROR or MB_TO_STDERR) go to standard error, the
// rest to standard output. Returns at once; a failed write is ignored.
// Windows: the system's MessageBoxA with `type` (MB_TO_STDERR left out),
// returning once the box is closed.
void MessageBoxA(const std::string& text, const std::string& caption, unsigned type);

// Sends `state` (e.g. "READY=1\nSTATUS=Running") to $NOTIFY_SOCKET; nothing
// happens without that variable. Never fails visibly. Windows: nothing (the
// states reach the service control manager through the framework).
void NotifyServiceManager(const std::string& state);
// True when standard error is a terminal: someone is there to read it.
bool StderrIsTerminal();
// True when a service manager runs this process with its output in the
// journal or a notify socket ($JOURNAL_STREAM or $NOTIFY_SOCKET set); always
// false on Windows, which has neither.
bool UnderServiceManager();

// True when a service manager listens ($NOTIFY_SOCKET is set), so that a
// message that costs work to build is built only for a listener; always
// false on Windows.
bool ServiceManagerListens();

// The readable class name of an exception ("Exception", "std::bad_alloc").
std::string ExceptionClassName(const std::exception& e);

// A write to a closed pipe, or past a file-size limit, returns an error
// instead of ending the process (the log writer handles failed writes), and
// the note of a broken write lease (SIGIO) is ignored. On Windows such a
// write fails anyway: nothing to do.
void IgnoreWriteFailureSignals();
