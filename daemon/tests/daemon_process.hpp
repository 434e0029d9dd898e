#pragma once

// Starts the real vellumcord-daemon for end-to-end tests and collects its standard error.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace vellumcord::testing {

std::string daemonPath();

struct Finished {
    int exitCode = -1; // -1 when killed by a signal
    std::string out;
    std::string err;
};

// Variables ("NAME=value") set for the daemon on top of the test's own environment.
using Environment = std::vector<std::string>;

// What the daemon is handed as its operator key, as the cockpit hands it: the bytes are written to
// a pipe whose read end the daemon inherits as descriptor 3, named by VELLUMCORD_OPERATOR_KEY_FD.
struct KeyHandover {
    std::string bytes;
};

// Runs the daemon to completion with these arguments.
Finished runDaemonToExit(
    const std::vector<std::string>& arguments, const Environment& environment = {}, const std::optional<KeyHandover>& key = std::nullopt);

class DaemonProcess {
public:
    // Starts with "--bridge-port 0" plus `extra`, and waits for the "listening" line.
    explicit DaemonProcess(
        std::vector<std::string> extra = {}, const Environment& environment = {}, const std::optional<KeyHandover>& key = std::nullopt);
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    uint16_t port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    // The inode of the key's pipe, 0 when no key was handed over.
    ino_t keyPipeInode() const { return m_keyPipeInode; }
    std::string stderrText();
    bool waitForStderr(const std::string& needle, std::chrono::milliseconds timeout);
    // Sends SIGTERM and waits; returns the exit code (-1 for a signal death or a timeout).
    int terminate();

private:
    pid_t m_pid = -1;
    int m_stdinWrite = -1;
    uint16_t m_port = 0;
    ino_t m_keyPipeInode = 0;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_stderr;
    bool m_exited = false;
    int m_exitCode = -1;
};

// Waits for a child with polling; returns true and the status when it ended in time.
bool waitForExit(pid_t pid, std::chrono::milliseconds timeout, int& status);

} // namespace vellumcord::testing
