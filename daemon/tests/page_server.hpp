#pragma once

// Fixed pages on 127.0.0.1 over plain HTTP/1.0, one request a connection, for the browser the
// daemon drives in the real-web tests.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

namespace vellumcord::testing {

class PageServer {
public:
    explicit PageServer(std::map<std::string, std::string> pages);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    void serve();

    std::map<std::string, std::string> m_pages;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

} // namespace vellumcord::testing
