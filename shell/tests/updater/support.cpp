#include "support.hpp"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

namespace vellumcord::updater::testing {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& bytes, fs::perms perms)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, perms);
}

ScratchFolder::ScratchFolder()
{
    std::string pattern = (fs::temp_directory_path() / "vellumcord-updater-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

LoopbackServer::LoopbackServer()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 8) != 0)
        throw std::runtime_error("cannot listen on loopback");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] {
        while (!m_stopping) {
            int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            if (!m_stopping)
                serve(connection);
            ::close(connection);
        }
    });
}

LoopbackServer::~LoopbackServer()
{
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    m_thread.join();
}

void LoopbackServer::route(const std::string& path, Route route)
{
    std::scoped_lock lock(m_mutex);
    m_routes[path] = std::move(route);
}

std::vector<std::string> LoopbackServer::requestsFor(const std::string& path)
{
    std::scoped_lock lock(m_mutex);
    return m_requests[path];
}

std::string LoopbackServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

namespace {

void sendAll(int connection, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

}

void LoopbackServer::serve(int connection)
{
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        auto got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    auto start = request.find(' ') + 1;
    auto path = request.substr(start, request.find(' ', start) - start);
    Route route;
    {
        std::scoped_lock lock(m_mutex);
        m_requests[path].push_back(request.substr(0, request.find("\r\n\r\n")));
        auto it = m_routes.find(path);
        if (it == m_routes.end())
            route = Route { .status = 404, .body = "not found" };
        else
            route = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " Scripted\r\nConnection: close\r\n";
    if (route.announceLength)
        head += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
    if (!route.location.empty())
        head += "Location: " + route.location + "\r\n";
    head += "\r\n";
    sendAll(connection, head);
    if (route.beforeBody)
        route.beforeBody();
    std::string_view body = route.body;
    body = body.substr(0, std::min(route.sendOnly, body.size()));
    const auto piece = std::max<std::size_t>(1, body.size() / 3 + 1);
    for (std::size_t offset = 0; offset < body.size(); offset += piece) {
        sendAll(connection, body.substr(offset, piece));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::shutdown(connection, SHUT_WR);
    // Let the client read everything before the socket is closed.
    while (::recv(connection, buffer, sizeof buffer, 0) > 0) { }
}

void writeTarGz(const fs::path& file, const std::vector<TarEntry>& entries, bool closing)
{
    gzFile out = gzopen(file.c_str(), "wb");
    auto block = [&](const unsigned char* data) { gzwrite(out, data, 512); };
    for (const auto& entry : entries) {
        unsigned char header[512] = {};
        std::memcpy(header, entry.name.data(), std::min<std::size_t>(entry.name.size(), 100));
        std::snprintf(reinterpret_cast<char*>(header + 100), 8, "%07o", entry.mode);
        std::snprintf(reinterpret_cast<char*>(header + 108), 8, "%07o", 0);
        std::snprintf(reinterpret_cast<char*>(header + 116), 8, "%07o", 0);
        std::snprintf(reinterpret_cast<char*>(header + 124), 12, "%011o", static_cast<unsigned>(entry.content.size()));
        std::snprintf(reinterpret_cast<char*>(header + 136), 12, "%011o", 0);
        header[156] = static_cast<unsigned char>(entry.type);
        std::memcpy(header + 257,
            "ustar\0"
            "00",
            8);
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (auto byte : header)
            sum += byte;
        std::snprintf(reinterpret_cast<char*>(header + 148), 8, "%06o", sum);
        block(header);
        for (std::size_t offset = 0; offset < entry.content.size(); offset += 512) {
            unsigned char data[512] = {};
            std::memcpy(data, entry.content.data() + offset, std::min<std::size_t>(512, entry.content.size() - offset));
            block(data);
        }
    }
    if (closing) {
        unsigned char zero[512] = {};
        block(zero);
        block(zero);
    }
    gzclose(out);
}

fs::path devSecretKey()
{
    return fs::path(VELLUMCORD_SOURCE_DIR) / "tools/devstack/keys/dev-update.key";
}
fs::path devPublicKey()
{
    return fs::path(VELLUMCORD_SOURCE_DIR) / "tools/devstack/keys/dev-update.pub";
}

namespace {

std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}

std::string minisignSign(const fs::path& file, const fs::path& secretKey, bool legacy, const std::string& trustedComment)
{
    auto signature = file.string() + ".minisig";
    std::string command = "minisign -S -s " + shellQuoted(secretKey) + " -m " + shellQuoted(file) + " -x " + shellQuoted(signature) + " -t "
        + shellQuoted(trustedComment) + (legacy ? " -l" : "") + " </dev/null >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readFile(signature);
}

std::pair<fs::path, fs::path> minisignGenerate(const fs::path& folder)
{
    auto publicKey = folder / "other.pub";
    auto secretKey = folder / "other.key";
    std::string command = "minisign -G -W -f -p " + shellQuoted(publicKey) + " -s " + shellQuoted(secretKey) + " </dev/null >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return { publicKey, secretKey };
}

std::map<std::string, std::string> snapshotTree(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto status = entry.symlink_status();
        const auto relative = fs::relative(entry.path(), root).string();
        auto perms = std::to_string(static_cast<unsigned>(status.permissions()));
        if (fs::is_symlink(status))
            out[relative] = "link " + fs::read_symlink(entry.path()).string();
        else if (fs::is_directory(status))
            out[relative] = "folder " + perms;
        else
            out[relative] = "file " + perms + " " + readFile(entry.path());
    }
    return out;
}

}
