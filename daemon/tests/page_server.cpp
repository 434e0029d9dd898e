#include "page_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vellumcord::testing {

PageServer::PageServer(std::map<std::string, std::string> pages)
    : m_pages(std::move(pages))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_listener, 16) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("the test's page server cannot listen");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

PageServer::~PageServer()
{
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

void PageServer::serve()
{
    while (!m_stop) {
        pollfd ready { m_listener, POLLIN, 0 };
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = ::read(client, buffer, sizeof buffer);
            if (got <= 0)
                break;
            request.append(buffer, size_t(got));
        }
        if (!request.starts_with("GET ")) {
            ::close(client); // a connection the browser opened ahead and closed unused
            continue;
        }
        std::string path = request.substr(4, request.find(' ', 4) - 4);
        auto page = m_pages.find(path);
        std::string body = page == m_pages.end() ? "not here" : page->second;
        std::string response = std::string(page == m_pages.end() ? "HTTP/1.0 404 Not Found" : "HTTP/1.0 200 OK")
            + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        for (size_t sent = 0; sent < response.size();) {
            ssize_t wrote = ::write(client, response.data() + sent, response.size() - sent);
            if (wrote <= 0)
                break;
            sent += size_t(wrote);
        }
        ::close(client);
    }
}

} // namespace vellumcord::testing
