// The Windows build's stand-in for <sys/socket.h>, which platform headers that
// still name sockaddr_storage and socklen_t include: Winsock declares both.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
