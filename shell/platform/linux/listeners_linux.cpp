/*
 * Finds who listens on a loopback port by reading the kernel's text files under /proc. The TCP
 * tables are parsed into socket inode numbers, and that number is the key which links a table row
 * to a process, whose descriptor links read "socket:[N]". Nothing is cached, so two calls can
 * describe different moments. Files and folders that cannot be opened, and rows that do not parse,
 * yield empty results or are skipped instead of raising an error.
 */
#include "../listeners.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace vellumcord::platform {

namespace {

// The kernel's state number of a listening socket in /proc/net/tcp{,6}.
constexpr std::string_view listenState = "0A";

// Reads to the end of the stream because /proc files report a size of 0. A file that cannot be
// opened gives an empty string, which callers treat as "no entries".
std::string readWhole(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The whole text must be hex: "1F90" gives 8080, while an empty text, "1F90x" or a value above 32
// bits gives nothing.
std::optional<std::uint32_t> hexWord(std::string_view text)
{
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The address of "HEX:PORT" as network-order bytes. The kernel prints each 32-bit word of the
// address as it lies in memory, read as a host-order number.
std::optional<std::vector<unsigned char>> addressBytes(std::string_view hex)
{
    if (hex.size() != 8 && hex.size() != 32)
        return std::nullopt;
    // Two hex digits make one byte, so 8 digits (IPv4) give 4 bytes and 32 digits (IPv6) give 16.
    std::vector<unsigned char> bytes(hex.size() / 2);
    for (std::size_t word = 0; word < hex.size() / 8; ++word) {
        auto value = hexWord(hex.substr(word * 8, 8));
        if (!value)
            return std::nullopt;
        // Copying the number back to memory undoes the kernel's printing. On a little-endian
        // machine "0100007F" becomes the bytes 127, 0, 0, 1.
        std::memcpy(bytes.data() + word * 4, &*value, 4);
    }
    return bytes;
}

// Tells whether a listener bound to this address is reachable through 127.0.0.1. The address must
// hold 4 or 16 bytes, since anything but 4 is compared as 16. A listener on ::1 alone does not
// count.
bool acceptsLoopback(const std::vector<unsigned char>& address)
{
    static constexpr std::array<unsigned char, 4> loopback { 127, 0, 0, 1 };
    static constexpr std::array<unsigned char, 4> any { 0, 0, 0, 0 };
    auto ipv4Is
        = [](const unsigned char* bytes, const std::array<unsigned char, 4>& wanted) { return std::memcmp(bytes, wanted.data(), 4) == 0; };
    if (address.size() == 4)
        return ipv4Is(address.data(), loopback) || ipv4Is(address.data(), any);
    static constexpr std::array<unsigned char, 12> mappedPrefix { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
    // Sixteen zero bytes are the IPv6 wildcard "::", which by default takes IPv4 connections as
    // well.
    const bool allZero = std::all_of(address.begin(), address.end(), [](unsigned char b) { return b == 0; });
    if (allZero)
        return true;
    if (std::memcmp(address.data(), mappedPrefix.data(), mappedPrefix.size()) == 0)
        return ipv4Is(address.data() + 12, loopback) || ipv4Is(address.data() + 12, any);
    return false;
}

// Splits at runs of spaces, so the tables' column padding makes no empty fields. The views point
// into `line` and are valid only as long as its text.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ')
            ++at;
        if (at > start)
            out.push_back(line.substr(start, at - start));
    }
    return out;
}

// "socket:[12345]" gives 12345; links to pipes, files or devices give nothing.
std::optional<SocketId> socketOfLink(std::string_view link)
{
    constexpr std::string_view prefix = "socket:[";
    if (!link.starts_with(prefix) || !link.ends_with(']'))
        return std::nullopt;
    // Cuts the prefix and the closing bracket. "socket:[]" leaves an empty text, which from_chars
    // rejects.
    link = link.substr(prefix.size(), link.size() - prefix.size() - 1);
    SocketId id = 0;
    auto [end, error] = std::from_chars(link.data(), link.data() + link.size(), id);
    if (error != std::errc() || end != link.data() + link.size())
        return std::nullopt;
    return id;
}

// Calls `visit` with each readable link target until it returns false. A process that has ended,
// or whose descriptors the user may not list, simply gets no calls.
template<typename Visit> void forEachDescriptorLink(int pid, Visit visit)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char link[128];
        const std::string path = folder + "/" + entry->d_name;
        const ssize_t length = ::readlink(path.c_str(), link, sizeof link);
        // readlink adds no terminator and cuts silently, so a result that fills the buffer may be
        // incomplete and is skipped.
        if (length > 0 && static_cast<std::size_t>(length) < sizeof link)
            if (!visit(std::string_view(link, static_cast<std::size_t>(length))))
                break;
    }
    ::closedir(dir);
}

}

// `ipv6` must match the table the text came from, because rows whose address has the other width
// are dropped.
std::vector<SocketId> loopbackListenersIn(std::string_view table, bool ipv6, std::uint16_t port)
{
    std::vector<SocketId> found;
    bool header = true;
    while (!table.empty()) {
        const auto end = table.find('\n');
        const auto line = table.substr(0, end);
        table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
        if (std::exchange(header, false))
            continue;
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode …
        const auto parts = fields(line);
        // The inode is field 9 counted from 0, so a usable row has at least ten fields.
        if (parts.size() < 10 || parts[3] != listenState)
            continue;
        const auto colon = parts[1].find(':');
        if (colon == std::string_view::npos)
            continue;
        // Unlike the address, the port is printed as an ordinary number and needs no byte
        // reordering.
        auto localPort = hexWord(parts[1].substr(colon + 1));
        auto address = addressBytes(parts[1].substr(0, colon));
        if (!localPort || *localPort != port || !address || address->size() != (ipv6 ? 16u : 4u) || !acceptsLoopback(*address))
            continue;
        SocketId inode = 0;
        auto [last, error] = std::from_chars(parts[9].data(), parts[9].data() + parts[9].size(), inode);
        if (error == std::errc() && last == parts[9].data() + parts[9].size())
            found.push_back(inode);
    }
    return found;
}

// The same port can have a listener in each family, so both tables are joined. Without IPv6 the
// second file is absent and adds nothing.
std::vector<SocketId> loopbackListeners(std::uint16_t port)
{
    auto found = loopbackListenersIn(readWhole("/proc/net/tcp"), false, port);
    auto six = loopbackListenersIn(readWhole("/proc/net/tcp6"), true, port);
    found.insert(found.end(), six.begin(), six.end());
    return found;
}

// Duplicated descriptors of one socket share an inode, and the set keeps it once.
std::set<SocketId> socketsOfProcess(int pid)
{
    std::set<SocketId> sockets;
    forEachDescriptorLink(pid, [&](std::string_view link) {
        if (auto id = socketOfLink(link))
            sockets.insert(*id);
        return true;
    });
    return sockets;
}

// Answers "pid (command)" for the first process found holding the socket. After a fork several
// processes may hold it; the order of /proc decides which is named.
std::optional<std::string> socketHolder(SocketId socket)
{
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return std::nullopt;
    std::optional<std::string> holder;
    while (!holder) {
        const dirent* entry = ::readdir(proc);
        if (entry == nullptr)
            break;
        int pid = 0;
        const std::string_view name(entry->d_name);
        // Only folders with a fully numeric name are processes; "self" or "net" fail here.
        auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || end != name.data() + name.size())
            continue;
        bool holds = false;
        forEachDescriptorLink(pid, [&](std::string_view link) {
            // A link that is no socket yields an empty optional, which never equals a number.
            // Returning false on a match ends the walk early.
            holds = socketOfLink(link) == socket;
            return !holds;
        });
        if (!holds)
            continue;
        std::string command = readWhole(("/proc/" + std::to_string(pid) + "/comm").c_str());
        while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
            command.pop_back();
        holder = std::to_string(pid) + " (" + command + ")";
    }
    ::closedir(proc);
    return holder;
}

}
