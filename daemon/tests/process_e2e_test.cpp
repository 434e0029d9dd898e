// The daemon as a process: its command line, its exit on signals, and its parent watchdog.

#include "daemon_process.hpp"
#include "ws_client.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the real daemon as a child process and judges it from outside, by its exit code, its two
// output streams and what a WebSocket client receives. The command-line tests mostly use
// runDaemonToExit for runs that end by themselves, while DaemonProcess keeps a daemon alive beside
// the test. The watchdog tests need a parent they can kill, so a forked process stands between
// test and daemon. The daemon's pid comes back through one pipe and its standard error through
// another.
extern char** environ;

using namespace vellumcord::testing;

namespace {

TEST(CommandLine, HelpPrintsUsageOnStandardOutput)
{
    Finished run = runDaemonToExit({ "--help" });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Usage: vellumcord-daemon"), std::string::npos);
    EXPECT_NE(run.out.find("--bridge-port"), std::string::npos);
    EXPECT_NE(run.out.find("--parent-watchdog"), std::string::npos);
    EXPECT_EQ(run.err, "");
}

TEST(CommandLine, UnknownOptionsGiveUsageOnStandardErrorAndExit2)
{
    // The second case is a known option with a bad value: 99999 lies above 65535, the highest TCP
    // port, and must be refused just like an unknown option.
    for (auto arguments : { std::vector<std::string> { "--frobnicate" }, std::vector<std::string> { "--bridge-port", "99999" } }) {
        Finished run = runDaemonToExit(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments[0];
        EXPECT_NE(run.err.find("Usage: vellumcord-daemon"), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
}

TEST(CommandLine, ABusyPortIsReportedAndEndsTheDaemon)
{
    DaemonProcess first;
    Finished second = runDaemonToExit({ "--bridge-port", std::to_string(first.port()) });
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos) << second.err;
    // The first daemon is unaffected.
    WsClient client(first.port());
    auto hello = client.next();
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["type"], "hello");
}

TEST(CommandLine, ABadNumberOfBootDevicesIsRefusedWithItsValue)
{
    // The values miss in different ways: no digits, just below and just above the range, a
    // fraction, a leading space that lenient number parsers skip, and a number too large for 32
    // bits.
    for (std::string value : { "two", "-1", "17", "2.5", " 2", "99999999999" }) {
        Finished run = runDaemonToExit({ "--bridge-port", "0", "--web-driver", "simulated" }, { "VELLUMCORD_BOOT_DEVICES=" + value });
        EXPECT_EQ(run.exitCode, 2) << value;
        EXPECT_NE(run.err.find("VELLUMCORD_BOOT_DEVICES must be a number of devices from 0 to 16, not '" + value + "'"), std::string::npos)
            << run.err;
        // The refusal has to come before the daemon opens its port, so no listening line may
        // appear.
        EXPECT_EQ(run.err.find("listening"), std::string::npos) << run.err;
    }
}

TEST(Signals, SigtermEndsTheDaemonCleanly)
{
    DaemonProcess daemon;
    WsClient client(daemon.port());
    // Receiving one message proves the connection is up, so SIGTERM meets a daemon with a client
    // attached.
    ASSERT_TRUE(client.next());
    EXPECT_EQ(daemon.terminate(), 0) << daemon.stderrText();
}

// Runs in a forked intermediate parent: starts the daemon (from a short-lived thread when asked),
// reports its pid through `report`, then waits to be killed.
[[noreturn]] void intermediateParent(int report, int daemonStderr, bool spawnFromThread)
{
    auto start = [&] {
        std::string path = daemonPath();
        std::vector<std::string> args { path, "--bridge-port", "0", "--parent-watchdog" };
        // The pointers lead into the strings of `args`, which must therefore stay unchanged until
        // the spawn; the null pointer ends the list.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, daemonStderr, 2);
        pid_t pid = -1;
        // This is a forked copy of the test process, so failures leave through _exit, which runs
        // no exit handlers and flushes no inherited output buffers a second time.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            _exit(3);
        if (::write(report, &pid, sizeof pid) != sizeof pid)
            _exit(4);
    };
    // Linux ties a parent-death signal to the thread that created the child, not to its whole
    // process. This branch produces exactly that situation.
    if (spawnFromThread) {
        // The thread that spawned the daemon ends at once; the process lives on.
        std::thread(start).join();
    } else {
        start();
    }
    for (;;)
        ::pause();
}

// The daemon's pid stays -1 if none was reported. Tests check for a positive pid before any kill,
// because kill(-1) would signal every process it may reach. The caller closes stderrRead.
struct Lineage {
    pid_t parent = -1;
    pid_t daemon = -1;
    int stderrRead = -1;
};

Lineage startUnderIntermediateParent(bool spawnFromThread)
{
    // Orphans are re-parented to this test process, so their exit status can be collected.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    int report[2], err[2];
    EXPECT_EQ(::pipe(report), 0);
    EXPECT_EQ(::pipe(err), 0);
    Lineage lineage;
    lineage.parent = ::fork();
    if (lineage.parent == 0) {
        ::close(report[0]);
        ::close(err[0]);
        intermediateParent(report[1], err[1], spawnFromThread);
    }
    ::close(report[1]);
    ::close(err[1]);
    // The test has closed its own write end, so if the intermediate parent exits without
    // reporting, this read returns 0 instead of blocking.
    EXPECT_EQ(::read(report[0], &lineage.daemon, sizeof lineage.daemon), ssize_t(sizeof lineage.daemon));
    ::close(report[0]);
    lineage.stderrRead = err[0];
    // Wait until it listens.
    std::string text;
    char buffer[1024];
    // A read may return only part of a line, so the search covers everything gathered so far.
    while (text.find("listening on") == std::string::npos) {
        ssize_t n = ::read(lineage.stderrRead, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    EXPECT_NE(text.find("listening on"), std::string::npos) << text;
    return lineage;
}

TEST(ParentWatchdog, EndsTheDaemonWhenItsParentIsKilled)
{
    Lineage lineage = startUnderIntermediateParent(false);
    ASSERT_GT(lineage.daemon, 0);
    auto killedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(lineage.parent, SIGKILL), 0);
    int status = 0;
    ::waitpid(lineage.parent, &status, 0);
    bool ended = waitForExit(lineage.daemon, std::chrono::seconds(10), status);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killedAt);
    // Clean-up comes before the assertion on `ended`, so a failing run leaves neither a stray
    // daemon nor a zombie.
    if (!ended) {
        ::kill(lineage.daemon, SIGKILL);
        ::waitpid(lineage.daemon, &status, 0);
    }
    ::close(lineage.stderrRead);
    ASSERT_TRUE(ended) << "the daemon outlived its parent";
    // The daemon must exit by itself; death by a signal would not count.
    EXPECT_TRUE(WIFEXITED(status));
    RecordProperty("exit_after_parent_kill_ms", std::to_string(took.count()));
    std::printf("daemon exited %lld ms after its parent was killed\n", static_cast<long long>(took.count()));
}

TEST(ParentWatchdog, OutlivesTheParentThreadThatSpawnedIt)
{
    Lineage lineage = startUnderIntermediateParent(true);
    ASSERT_GT(lineage.daemon, 0);
    // The spawning thread is long gone; the parent process is alive, so the daemon must stay.
    int status = 0;
    // Here a timeout is the success: the daemon must still run after 1200 ms. Killing the whole
    // process afterwards shows that the watchdog was still working.
    EXPECT_FALSE(waitForExit(lineage.daemon, std::chrono::milliseconds(1200), status)) << "the daemon ended with its parent's thread";
    ASSERT_EQ(::kill(lineage.parent, SIGKILL), 0);
    ::waitpid(lineage.parent, &status, 0);
    bool ended = waitForExit(lineage.daemon, std::chrono::seconds(10), status);
    if (!ended) {
        ::kill(lineage.daemon, SIGKILL);
        ::waitpid(lineage.daemon, &status, 0);
    }
    ::close(lineage.stderrRead);
    EXPECT_TRUE(ended) << "the daemon outlived its parent";
}

} // namespace
