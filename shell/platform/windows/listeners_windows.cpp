#include "../listeners.hpp"

#include "wide_text.hpp"

// winsock2.h before windows.h, for the TCP tables' types.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

// Windows shows no socket's identity to another process: a listener is known by the process that
// owns it (the TCP table's dwOwningPid), so here a SocketId is that process id, and a process's
// sockets are the ids of the listeners it owns (its own id, when it listens anywhere).

namespace vellumcord::platform {

namespace {

// The system's listening TCP table for one family, read with room for rows added in between.
std::vector<unsigned char> listenerTable(ULONG family)
{
    std::vector<unsigned char> buffer;
    for (int attempt = 0; attempt < 5; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD result
            = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (result == NO_ERROR)
            return buffer;
        if (result != ERROR_INSUFFICIENT_BUFFER)
            return {};
        buffer.resize(size + 4096);
    }
    return {};
}

// Every listener as (local port, whether a connection to 127.0.0.1 reaches it, owner).
template<typename Visit> void forEachListener(Visit visit)
{
    if (auto table = listenerTable(AF_INET); !table.empty()) {
        const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const auto& row = rows->table[i];
            const bool loopback = row.dwLocalAddr == ::htonl(INADDR_LOOPBACK) || row.dwLocalAddr == ::htonl(INADDR_ANY);
            visit(::ntohs(static_cast<u_short>(row.dwLocalPort)), loopback, row.dwOwningPid);
        }
    }
    if (auto table = listenerTable(AF_INET6); !table.empty()) {
        static constexpr unsigned char any[16] = {};
        static constexpr unsigned char mappedLoopback[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1 };
        static constexpr unsigned char mappedAny[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0 };
        const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const auto& row = rows->table[i];
            const bool loopback = std::memcmp(row.ucLocalAddr, any, 16) == 0 || std::memcmp(row.ucLocalAddr, mappedLoopback, 16) == 0
                || std::memcmp(row.ucLocalAddr, mappedAny, 16) == 0;
            visit(::ntohs(static_cast<u_short>(row.dwLocalPort)), loopback, row.dwOwningPid);
        }
    }
}

}

std::vector<SocketId> loopbackListeners(std::uint16_t port)
{
    std::vector<SocketId> listeners;
    forEachListener([&](std::uint16_t localPort, bool loopback, DWORD owner) {
        if (localPort == port && loopback)
            listeners.push_back(owner);
    });
    return listeners;
}

std::set<SocketId> socketsOfProcess(int pid)
{
    std::set<SocketId> sockets;
    if (pid <= 0)
        return sockets;
    forEachListener([&](std::uint16_t, bool, DWORD owner) {
        if (owner == static_cast<DWORD>(pid))
            sockets.insert(owner);
    });
    return sockets;
}

std::optional<std::string> socketHolder(SocketId socket)
{
    // 0 is the system's idle process, and what Wine reports for every socket.
    if (socket == 0)
        return std::nullopt;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(socket));
    if (!process)
        return std::nullopt;
    wchar_t path[MAX_PATH * 4];
    DWORD length = MAX_PATH * 4;
    const bool named = ::QueryFullProcessImageNameW(process, 0, path, &length);
    ::CloseHandle(process);
    if (!named)
        return std::nullopt;
    return std::to_string(socket) + " (" + windows::toUtf8(std::filesystem::path(std::wstring(path, length)).filename().wstring()) + ")";
}

}
