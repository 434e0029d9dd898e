#pragma once

// A headless Chromium driven over --remote-debugging-pipe: the browser reads the DevTools
// protocol on its descriptor 3 and writes on its descriptor 4, so no debugging port is ever open
// for another local process to use. It runs in a process group of its own with a temporary
// profile, and is killed with SIGKILL when the daemon dies (PR_SET_PDEATHSIG; the pipe's end also
// stops it).

#include <expected>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace vellumcord {

inline constexpr const char* kChromiumPath = "/usr/bin/chromium";

struct ChromiumLaunch {
    std::string executable = kChromiumPath;
    int width = 1280;
    int height = 800;
    // As root Chromium's sandbox cannot start; everywhere else it stays on.
    bool sandbox = true;
};

class ChromiumProcess {
public:
    // Starts the browser, or says why it could not.
    static std::expected<ChromiumProcess, std::string> start(const ChromiumLaunch& launch);

    ChromiumProcess(ChromiumProcess&& other) noexcept;
    ChromiumProcess& operator=(ChromiumProcess&&) = delete;
    ChromiumProcess(const ChromiumProcess&) = delete;
    ~ChromiumProcess() { stop(); }

    // Kills the browser and its helpers, reaps it and removes its profile. Safe to call twice.
    void stop();

    pid_t pid() const { return m_pid; }
    // The daemon's ends of the pipe; the caller takes them over (they are closed by their owner).
    int toBrowser() const { return m_toBrowser; }
    int fromBrowser() const { return m_fromBrowser; }
    // The browser's own profile folder, removed with it.
    const std::filesystem::path& profile() const { return m_profile; }

private:
    ChromiumProcess() = default;
    pid_t m_pid = -1;
    int m_toBrowser = -1;
    int m_fromBrowser = -1;
    std::filesystem::path m_profile;
};

// Whether the daemon can use this Chromium at all.
bool chromiumAvailable(const std::string& executable = kChromiumPath);

} // namespace vellumcord
