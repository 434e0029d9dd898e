#pragma once

// Helpers for the updater tests: a scripted loopback HTTP server, a tar.gz writer, signing with
// Debian's minisign, and a snapshot of a folder tree to prove it did not change.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vellumcord::updater::testing {

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes,
    std::filesystem::perms perms = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

// A fresh folder under the temporary directory, removed with its content at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// How the server answers one path.
struct Route {
    int status { 200 };
    std::string body {};
    bool announceLength { true };               // without it the body ends when the connection closes
    std::size_t sendOnly { std::string::npos }; // cut the body after this many bytes
    std::function<void()> beforeBody {};        // runs on the server thread after the headers went out
    std::string location {};                    // sent as the Location field when not empty
};

// One HTTP/1.1 request per connection on 127.0.0.1, answered from the route table; unknown
// paths get 404. The body goes out in a few separate writes.
class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    void route(const std::string& path, Route route);
    std::string url(const std::string& path) const;
    // The heads (request line and fields) of the requests received for `path`, oldest first.
    std::vector<std::string> requestsFor(const std::string& path);

private:
    void serve(int connection);
    int m_listener { -1 };
    int m_port { 0 };
    std::atomic<bool> m_stopping { false };
    std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::map<std::string, std::vector<std::string>> m_requests;
    std::thread m_thread;
};

// A ustar entry for the tar writer.
struct TarEntry {
    std::string name;
    std::string content;
    char type { '0' };
    unsigned mode { 0644 };
};
// Writes a gzip-compressed ustar archive of the entries (and the two closing zero blocks).
void writeTarGz(const std::filesystem::path& file, const std::vector<TarEntry>& entries, bool closing = true);

// The dev key pair under tools/devstack/keys and the dev flavor's configured public key.
std::filesystem::path devSecretKey();
std::filesystem::path devPublicKey();

// Runs Debian's minisign to sign `file` (prehashed, or legacy with `legacy`); returns the text of
// the signature file.
std::string minisignSign(const std::filesystem::path& file, const std::filesystem::path& secretKey, bool legacy = false,
    const std::string& trustedComment = "timestamp:1700000000\tfile:package.tar.gz");

// A new key pair without password made by minisign -G in `folder`: { public, secret }.
std::pair<std::filesystem::path, std::filesystem::path> minisignGenerate(const std::filesystem::path& folder);

// Every entry under `root`: relative path, kind, permissions, link target or file bytes.
std::map<std::string, std::string> snapshotTree(const std::filesystem::path& root);

}
