#include "daemon_process.hpp"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vellumcord::testing {

std::string daemonPath()
{
    return VELLUMCORD_DAEMON_PATH;
}

namespace {

// The test's environment with `extra` set over it.
std::vector<std::string> environmentWith(const Environment& extra)
{
    std::vector<std::string> all(extra.begin(), extra.end());
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        const auto name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const auto& mine : extra)
            replaced = replaced || mine.starts_with(name);
        if (!replaced)
            all.emplace_back(text);
    }
    return all;
}

// The descriptor the daemon reads its key from, as the cockpit hands it over.
constexpr int kKeyDescriptor = 3;

// A pipe holding the key's bytes, its write end closed: the read end and the pipe's inode.
struct KeyPipe {
    int read = -1;
    ino_t inode = 0;
};

KeyPipe keyPipe(const std::optional<KeyHandover>& key)
{
    if (!key)
        return {};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    if (::write(fds[1], key->bytes.data(), key->bytes.size()) != static_cast<ssize_t>(key->bytes.size()))
        throw std::runtime_error("write to the key's pipe");
    ::close(fds[1]);
    struct stat info { };
    ::fstat(fds[0], &info);
    return { fds[0], info.st_ino };
}

pid_t spawn(const std::vector<std::string>& arguments, int in, int out, int err, Environment environment, int keyFd = -1)
{
    if (keyFd >= 0)
        environment.push_back("VELLUMCORD_OPERATOR_KEY_FD=" + std::to_string(kKeyDescriptor));
    std::vector<std::string> all { daemonPath() };
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = environmentWith(environment);
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    if (keyFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, keyFd, kKeyDescriptor);
    pid_t pid = -1;
    int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(result));
    return pid;
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    return text;
}

} // namespace

bool waitForExit(pid_t pid, std::chrono::milliseconds timeout, int& status)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Finished runDaemonToExit(const std::vector<std::string>& arguments, const Environment& environment, const std::optional<KeyHandover>& key)
{
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe");
    KeyPipe handed = keyPipe(key);
    pid_t pid = spawn(arguments, in[0], out[1], err[1], environment, handed.read);
    if (handed.read >= 0)
        ::close(handed.read);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    Finished finished;
    std::thread errReader([&] { finished.err = readAll(err[0]); });
    finished.out = readAll(out[0]);
    errReader.join();
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    if (waitForExit(pid, std::chrono::seconds(20), status) && WIFEXITED(status))
        finished.exitCode = WEXITSTATUS(status);
    return finished;
}

DaemonProcess::DaemonProcess(std::vector<std::string> extra, const Environment& environment, const std::optional<KeyHandover>& key)
{
    int in[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe");
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Web sessions are simulated unless a test asks for the browser (a later --web-driver wins).
    std::vector<std::string> arguments { "--bridge-port", "0", "--web-driver", "simulated" };
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    KeyPipe handed = keyPipe(key);
    m_keyPipeInode = handed.inode;
    m_pid = spawn(arguments, in[0], devnull, err[1], environment, handed.read);
    if (handed.read >= 0)
        ::close(handed.read);
    ::close(devnull);
    ::close(in[0]);
    ::close(err[1]);
    // Like the cockpit, hold the write end of the daemon's standard input open and never write.
    m_stdinWrite = in[1];
    int errRead = err[0];
    m_reader = std::thread([this, errRead] {
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(errRead, buffer, sizeof buffer);
            if (n <= 0)
                break;
            std::lock_guard lock(m_mutex);
            m_stderr.append(buffer, size_t(n));
            m_changed.notify_all();
        }
        ::close(errRead);
        std::lock_guard lock(m_mutex);
        m_exited = true;
        m_changed.notify_all();
    });
    if (!waitForStderr("listening on ws://127.0.0.1:", std::chrono::seconds(20)))
        throw std::runtime_error("the daemon did not start listening: " + stderrText());
    std::smatch match;
    std::string text = stderrText();
    if (!std::regex_search(text, match, std::regex("listening on ws://127\\.0\\.0\\.1:([0-9]+)")))
        throw std::runtime_error("no port in: " + text);
    m_port = static_cast<uint16_t>(std::stoi(match[1]));
}

DaemonProcess::~DaemonProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    if (m_reader.joinable())
        m_reader.join();
    if (m_stdinWrite >= 0)
        ::close(m_stdinWrite);
}

std::string DaemonProcess::stderrText()
{
    std::lock_guard lock(m_mutex);
    return m_stderr;
}

bool DaemonProcess::waitForStderr(const std::string& needle, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_stderr.find(needle) != std::string::npos || m_exited; })
        && m_stderr.find(needle) != std::string::npos;
}

int DaemonProcess::terminate()
{
    if (m_pid <= 0)
        return m_exitCode;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    if (!waitForExit(m_pid, std::chrono::seconds(20), status))
        return -1;
    m_pid = -1;
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_exitCode;
}

} // namespace vellumcord::testing
