#pragma once

// The dev stack's HTTPS test service (tools/devstack/httptest.py) for the shell's tests; the test
// target defines PYTHON3, HTTPTEST_SCRIPT and DEVSTACK_CA_DIR.

#include <csignal>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vellumcord::test_support {

// The HTTPS test service as a child process. It ends when its standard input closes, so it cannot
// outlive a test that dies.
class HttpsTestService {
public:
    HttpsTestService()
    {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = fork();
        if (m_pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            execl(PYTHON3, PYTHON3, HTTPTEST_SCRIPT, "--ca-dir", DEVSTACK_CA_DIR, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_stdin = toChild[1];
        std::string line;
        char c;
        while (read(fromChild[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(fromChild[0]);
        if (!line.starts_with("httptest ready "))
            throw std::runtime_error("the HTTPS test service did not start: " + line);
        port = std::stoi(line.substr(15));
    }
    ~HttpsTestService()
    {
        close(m_stdin);
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }
    std::string pattern() const { return "https://127.0.0.1:" + std::to_string(port) + "/*"; }

    int port { 0 };

private:
    pid_t m_pid { -1 };
    int m_stdin { -1 };
};

}
