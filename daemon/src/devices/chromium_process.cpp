#include "devices/chromium_process.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vellumcord {

namespace {

std::unexpected<std::string> failedCall(const char* call, int error)
{
    return std::unexpected(std::string(call) + ": " + std::strerror(error));
}

constexpr std::string_view kProfilePrefix = "vellumcord-chromium-";

// A daemon that was killed could not remove its browsers' profiles. Each profile's name holds the
// pid of the daemon that made it; those whose daemon is gone are removed, a live daemon's never.
void removeOrphanedProfiles(const std::filesystem::path& directory)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with(kProfilePrefix))
            continue;
        std::string_view rest = std::string_view(name).substr(kProfilePrefix.size());
        size_t digits = rest.find('-');
        if (digits == 0 || digits == std::string_view::npos)
            continue;
        long pid = 0;
        for (char c : rest.substr(0, digits)) {
            if (c < '0' || c > '9' || pid > 100000000) {
                pid = 0;
                break;
            }
            pid = pid * 10 + (c - '0');
        }
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

std::filesystem::path makeProfile()
{
    std::filesystem::path directory = std::filesystem::temp_directory_path();
    removeOrphanedProfiles(directory);
    std::string pattern = (directory / (std::string(kProfilePrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        return {};
    return std::filesystem::path(buffer.data());
}

} // namespace

bool chromiumAvailable(const std::string& executable)
{
    return ::access(executable.c_str(), X_OK) == 0;
}

std::expected<ChromiumProcess, std::string> ChromiumProcess::start(const ChromiumLaunch& launch)
{
    std::filesystem::path profile = makeProfile();
    if (profile.empty())
        return failedCall("mkdtemp", errno);

    std::vector<std::string> arguments {
        launch.executable,
        "--headless",
        "--remote-debugging-pipe",
        "--user-data-dir=" + profile.string(),
        "--window-size=" + std::to_string(launch.width) + "," + std::to_string(launch.height),
        // Nothing of its own on the network: no updates, sync, metrics, suggestions or first-run pages.
        "--disable-gpu",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--disable-extensions",
        "--disable-breakpad",
        "--disable-domain-reliability",
        "--disable-client-side-phishing-detection",
        "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication",
        "--metrics-recording-only",
        "--password-store=basic",
        "--use-mock-keychain",
        "--mute-audio",
        "--hide-scrollbars",
    };
    if (!launch.sandbox)
        arguments.push_back("--no-sandbox");
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Both pipes close on exec, so a browser started later never inherits another one's.
    std::array<int, 2> commands {}; // daemon writes, browser reads on 3
    std::array<int, 2> replies {};  // browser writes on 4, daemon reads
    if (::pipe2(commands.data(), O_CLOEXEC) != 0)
        return failedCall("pipe2", errno);
    if (::pipe2(replies.data(), O_CLOEXEC) != 0) {
        int error = errno;
        ::close(commands[0]);
        ::close(commands[1]);
        return failedCall("pipe2", error);
    }

    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        int in = ::fcntl(commands[0], F_DUPFD, 10);
        int out = ::fcntl(replies[1], F_DUPFD, 10);
        if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0)
            ::_exit(127);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::syscall(SYS_close_range, 5U, ~0U, 0U);
        ::sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int forkError = errno;
    ::close(commands[0]);
    ::close(replies[1]);
    if (pid < 0) {
        ::close(commands[1]);
        ::close(replies[0]);
        std::error_code ignored;
        std::filesystem::remove_all(profile, ignored);
        return failedCall("fork", forkError);
    }
    ChromiumProcess process;
    process.m_pid = pid;
    process.m_toBrowser = commands[1];
    process.m_fromBrowser = replies[0];
    process.m_profile = std::move(profile);
    return process;
}

ChromiumProcess::ChromiumProcess(ChromiumProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_toBrowser(std::exchange(other.m_toBrowser, -1))
    , m_fromBrowser(std::exchange(other.m_fromBrowser, -1))
    , m_profile(std::move(other.m_profile))
{
    other.m_profile.clear();
}

void ChromiumProcess::stop()
{
    if (m_pid > 0) {
        // The whole group: the browser and the helpers it started (zygote, renderers).
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        m_pid = -1;
    }
    if (!m_profile.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_profile, ignored);
        m_profile.clear();
    }
}

} // namespace vellumcord
