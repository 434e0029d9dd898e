#pragma once

// Who listens on a local TCP port: the listening sockets that would take a connection to
// 127.0.0.1:<port>, and which process holds a socket. This header is the whole interface; the
// Linux implementation (linux/listeners_linux.cpp) reads /proc/net/tcp, /proc/net/tcp6 and
// /proc/<pid>/fd. shell/platform/windows/README.md says what Windows does instead.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord::platform {

// A socket's identity: the inode number of /proc's "socket:[N]".
using SocketId = std::uint64_t;

// The listening sockets whose local address would accept a connection to 127.0.0.1:`port`:
// bound to 127.0.0.1 or 0.0.0.0 (IPv4), to :: or ::ffff:127.0.0.1 or ::ffff:0.0.0.0 (IPv6; a
// dual-stack :: socket takes IPv4 connections too). Nothing when nothing listens there, or when
// the tables cannot be read.
std::vector<SocketId> loopbackListeners(std::uint16_t port);

// The same from the text of one table, for tests: `ipv6` says whether it is /proc/net/tcp6.
std::vector<SocketId> loopbackListenersIn(std::string_view table, bool ipv6, std::uint16_t port);

// The sockets among the open descriptors of process `pid`; nothing when they cannot be read
// (another account's process, or one that has ended).
std::set<SocketId> socketsOfProcess(int pid);

// A process that holds `socket` among its descriptors, as "<pid> (<name>)"; nothing when no
// process this account can see holds it.
std::optional<std::string> socketHolder(SocketId socket);

}
