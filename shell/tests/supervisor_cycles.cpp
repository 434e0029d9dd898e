// Start/stop cycles of the daemon supervisor against misbehaving stand-ins: one that crashes, one
// that floods both streams with long lines, "\r"-only lines and bytes that are not UTF-8, one that
// exits at once, one that hangs, and two that fork a child keeping standard error open (inside the
// daemon's process group, and escaped from it with setsid). Each cycle launches the stand-in,
// stops it after a short random while, and then looks for what it left behind.
//
// The driver makes itself the subreaper of everything it starts, so a process orphaned by the
// daemon's death comes to it instead of to init and can be counted: an orphan is a descendant
// still running once the cycle has settled. A zombie is a daemon left unreaped by stopDaemon.
// Killed grandchildren adopted by the driver are reaped by it and counted apart; an escaped child
// is beyond any group kill by design, so the driver ends it itself and counts it apart too.
//
// Usage: supervisor_cycles [--cycles N]. Prints the figures; exits 1 if any check failed.

#include "core/standard_error.hpp"
#include "core/utf8_repair.hpp"
#include "daemon/supervisor.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <signal.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace vellumcord;
using namespace std::chrono_literals;

const std::filesystem::path helper = VELLUMCORD_SUPERVISOR_HELPER;

struct StandIn {
    const char* name;
    std::vector<std::string> arguments;
};

struct Figures {
    int cycles { 0 };
    int orphans { 0 };
    int zombies { 0 };
    int adopted { 0 };
    int escaped { 0 };
    int badLines { 0 };
    int linesAfterStop { 0 };
    long long lines { 0 };
    long long bytes { 0 };
};

// What the supervisor forwards, checked line by line as the cockpit's standard error would get it.
class CheckedSink {
public:
    explicit CheckedSink(Figures& figures)
        : m_figures(figures)
    {
    }

    OutputSink sink()
    {
        return [this](std::string_view text) {
            std::lock_guard lock(m_mutex);
            if (m_stopped)
                ++m_figures.linesAfterStop;
            while (!text.empty()) {
                std::size_t end = text.find('\n');
                end = end == std::string_view::npos ? text.size() : end + 1;
                check(text.substr(0, end));
                text.remove_prefix(end);
            }
        };
    }

    void stopped()
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }

private:
    void check(std::string_view line)
    {
        ++m_figures.lines;
        m_figures.bytes += static_cast<long long>(line.size());
        const bool prefixed = line.starts_with(daemonPrefix) || line.starts_with(cockpitPrefix);
        // The prefix, at most one piece, and a terminator of at most two bytes.
        const bool bounded = line.size() <= daemonPrefix.size() + longestLinePiece + 2;
        if (!prefixed || !bounded || !validUtf8(line))
            ++m_figures.badLines;
    }

    static bool validUtf8(std::string_view bytes)
    {
        std::string repaired;
        appendUtf8Repaired(repaired, bytes);
        return repaired == bytes;
    }

    Figures& m_figures;
    std::mutex m_mutex;
    bool m_stopped { false };
};

std::vector<int> childrenOfThisProcess()
{
    std::vector<int> children;
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return children;
    while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid …": the name may hold spaces, so read after its closing parenthesis.
        auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::string state, parent;
        std::istringstream(line.substr(close + 1)) >> state >> parent;
        if (parent == self)
            children.push_back(std::atoi(entry->d_name));
    }
    ::closedir(proc);
    return children;
}

char stateOf(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '\0' : line[close + 2];
}

std::size_t entriesIn(const char* folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

// The descriptors and threads of this process, once the launcher's threads have wound down.
bool settlesTo(std::size_t descriptors, std::size_t threads)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (entriesIn("/proc/self/fd") <= descriptors && entriesIn("/proc/self/task") <= threads)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

int readPid(const std::filesystem::path& file)
{
    int pid = 0;
    for (int attempt = 0; attempt < 100 && pid == 0; ++attempt) {
        std::ifstream(file) >> pid;
        if (pid == 0)
            std::this_thread::sleep_for(20ms);
    }
    std::filesystem::remove(file);
    return pid;
}

// Runs one cycle and counts what it left behind.
void cycle(const StandIn& standIn, std::mt19937& random, const std::filesystem::path& pidFile, Figures& figures)
{
    CheckedSink checked(figures);
    DaemonLaunch launch;
    launch.ownExecutablePath = [] { return Result<std::string>((helper.parent_path() / "vellumcord-cockpit").string()); };
    launch.programName = helper.filename().string();
    launch.arguments = standIn.arguments;
    launch.sink = checked.sink();

    DaemonChild child;
    launchDaemon(child, launch);
    int daemon = 0;
    {
        auto handle = child.take();
        if (!handle) {
            std::printf("cycle %d (%s): the stand-in did not start\n", figures.cycles, standIn.name);
            ++figures.badLines;
            return;
        }
        daemon = handle->process->pid();
        child.store(std::move(*handle));
    }
    const int escapee = standIn.arguments.size() == 3 && standIn.arguments[2] == "escape" ? readPid(pidFile) : 0;
    if (standIn.arguments.size() == 2 && standIn.arguments[0] == "fork-and-hang")
        readPid(pidFile);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 200)(random)));

    stopDaemon(child);
    checked.stopped();
    ++figures.cycles;

    // stopDaemon reaps the daemon: nothing of it may be left, not even a zombie.
    if (stateOf(daemon) != '\0') {
        std::printf("cycle %d (%s): daemon %d left in state %c\n", figures.cycles, standIn.name, daemon, stateOf(daemon));
        ++figures.zombies;
        ::waitpid(daemon, nullptr, 0);
    }

    // Whatever the daemon started has been adopted by this process: dead (reaped here), escaped,
    // or an orphan that the group kill missed.
    for (int pid : childrenOfThisProcess()) {
        if (pid == escapee) {
            ++figures.escaped;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            continue;
        }
        bool ended = false;
        for (int attempt = 0; attempt < 200 && !ended; ++attempt) {
            const char state = stateOf(pid);
            ended = state == 'Z' || state == 'X' || state == '\0';
            if (!ended)
                std::this_thread::sleep_for(50ms);
        }
        if (ended) {
            ++figures.adopted;
        } else {
            std::printf("cycle %d (%s): orphan %d still running\n", figures.cycles, standIn.name, pid);
            ++figures.orphans;
            ::kill(pid, SIGKILL);
        }
        ::waitpid(pid, nullptr, 0);
    }
    if (escapee != 0 && ::kill(escapee, 0) == 0) {
        // Not adopted yet (its parent, the daemon, was reaped a moment ago): end it all the same.
        ++figures.escaped;
        ::kill(escapee, SIGKILL);
        ::waitpid(escapee, nullptr, 0);
    }
}

}

int main(int argc, char** argv)
{
    int cycles = 100;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--cycles")
            cycles = std::atoi(argv[i + 1]);
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("prctl(PR_SET_CHILD_SUBREAPER)");
        return 1;
    }

    const auto pidFile = std::filesystem::temp_directory_path() / ("vellumcord-cycles-" + std::to_string(::getpid()));
    const std::vector<StandIn> standIns = {
        { "crashing", { "crash" } },
        { "flooding", { "flood" } },
        { "invalid UTF-8", { "write-stderr", "bad \xFF\xC0 and \xE2\x82 end\n", "\xED\xA0\x80 more\r", "\xF4\x90\x80\x80" } },
        { "child keeps stderr, in the group", { "fork-and-hang", pidFile.string() } },
        { "child keeps stderr, escaped", { "fork-and-hang", pidFile.string(), "escape" } },
        { "hanging", { "hang" } },
    };

    // ThreadSanitizer's runtime starts a thread of its own along with the program's first one, and
    // keeps it: start and join one before counting, so the count holds only what the cycles leave.
    std::thread([] {}).join();
    const std::size_t descriptors = entriesIn("/proc/self/fd");
    const std::size_t threads = entriesIn("/proc/self/task");
    std::mt19937 random(20261216);
    Figures figures;
    for (int i = 0; i < cycles; ++i)
        cycle(standIns[static_cast<std::size_t>(i) % standIns.size()], random, pidFile, figures);
    const bool settled = settlesTo(descriptors, threads);

    std::printf("supervisor cycles: %d (%zu stand-ins in turn)\n", figures.cycles, standIns.size());
    std::printf("orphans found: %d\n", figures.orphans);
    std::printf("zombies found: %d\n", figures.zombies);
    std::printf("killed grandchildren adopted and reaped by the driver: %d\n", figures.adopted);
    std::printf("escaped children (outside the group by setsid), ended by the driver: %d\n", figures.escaped);
    std::printf("lines forwarded: %lld (%lld bytes); malformed: %d; written after stopDaemon returned: %d\n", figures.lines, figures.bytes,
        figures.badLines, figures.linesAfterStop);
    std::printf("descriptors %zu -> %zu, threads %zu -> %zu: %s\n", descriptors, entriesIn("/proc/self/fd"), threads,
        entriesIn("/proc/self/task"), settled ? "back to where they started" : "LEAKED");

    const bool clean = figures.cycles == cycles && figures.orphans == 0 && figures.zombies == 0 && figures.badLines == 0
        && figures.linesAfterStop == 0 && settled;
    std::printf("%s\n", clean ? "PASS" : "FAIL");
    return clean ? 0 : 1;
}
