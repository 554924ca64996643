// What the per-OS socket files share: the words of the Windows Sockets
// numbers, the name lookup on a helper thread that a time limit abandons, and
// the delay between connection attempts.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/base/Deadline.h"
#include "platform/base/Exception.h"
#include "platform/net/Connection.h"

// The number of a failure outside the table.
constexpr int kSystemCallFailure = 10107;

// How long an attempt runs alone before the next address is tried beside it
// (RFC 8305's connection attempt delay).
constexpr int64_t kAttemptDelayMs = 250;

// The description of Windows Sockets number `number` ("Connection refused");
// null for a number outside the table.
const char* SocketsNumberDescription(int number);

// The failure with Windows Sockets number `number`, which must be in the
// table: kind Socket (TimedOut for 10060) and "<number>: <description>".
Exception SocketsNumberFailure(int number);

// Looks a name up: true with `out` filled when it resolved, false when it
// did not. Runs on a helper thread, so it must own everything it uses.
using TNameLookup = std::function<bool(std::vector<TSocketAddress>& out)>;

// Runs `lookup` on a helper thread and waits for it until `deadline` (a stop
// requested meanwhile is seen within 200 ms); a stuck resolver is abandoned
// and cannot outlast the limit. The helper threads are kept for the next
// lookup (at most two wait idle). Throws the 10060 failure when the deadline
// passes, NoRemoteAddress when the name did not resolve or gave no address,
// and 10035 when no thread could be started.
std::vector<TSocketAddress> LookUpOnThread(TNameLookup lookup, const TDeadline& deadline);
