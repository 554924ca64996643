// What the Windows socket files share: Winsock started once, the system's
// words for an error number, and the wait of one socket's event beside the
// wake of a stop request.
#pragma once

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "platform/base/Deadline.h"

// Starts Winsock 2.2 the first time it is called (the process's end cleans
// up). Throws the socket failure of WSAStartup when it cannot start.
void StartWinsock();

// The system's words for Windows error number `error` (a Windows Sockets
// number or any other), without the closing period and line end; "error
// <number>" when the system has none.
std::string WindowsErrorText(unsigned long error);

// The timeout of one wait for `deadline`: INFINITE for no limit.
DWORD WaitTimeoutMs(const TDeadline& deadline);

// Waits until `event` (the WSAEVENT of `socket`'s WSAEventSelect) is
// signaled, then resets it with WSAEnumNetworkEvents: true. False when
// `deadline` passed first. A stop requested meanwhile wakes the wait so that
// it takes the stop's deadline. A failed wait counts as signaled, so that the
// next call on the socket reports.
bool WaitSocketEvent(SOCKET socket, WSAEVENT event, const TDeadline& deadline);
