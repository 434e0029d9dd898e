#include "daemon/handoff_channel.hpp"
#include "daemon/supervisor.hpp"
#include "helpers/process_probe.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include "platform/linux/process_linux.hpp"

#include <csignal>
#endif

namespace vellumcord {
namespace {

using testing_process::currentProcessId;
using testing_process::endsSoon;
using testing_process::fileNotFoundText;
using testing_process::processIsGone;

const std::filesystem::path helper = VELLUMCORD_SUPERVISOR_HELPER;
const std::string R = "\xEF\xBF\xBD";

// Collects what the supervisor writes, as the cockpit's standard error would receive it.
class CapturedOutput {
public:
    OutputSink sink()
    {
        return [this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
            m_changed.notify_all();
        };
    }

    std::string text() const
    {
        std::lock_guard lock(m_mutex);
        std::string all;
        for (const auto& line : m_lines)
            all += line;
        return all;
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    // Waits until `line` has been written; the bound only keeps a broken build from hanging.
    bool waitForLine(const std::string& line)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(
            lock, std::chrono::seconds(30), [&] { return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end(); });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// Runs the helper as the daemon: it lies beside a pretend cockpit in the helper's directory.
DaemonLaunch helperLaunch(CapturedOutput& output, std::vector<std::string> arguments)
{
    DaemonLaunch launch;
    launch.ownExecutablePath = [] { return Result<std::string>((helper.parent_path() / "vellumcord-cockpit").string()); };
    launch.programName = helper.filename().string();
    launch.arguments = std::move(arguments);
    launch.sink = output.sink();
    return launch;
}

// Launches, then lets the forwarder run until the daemon's event stream closes.
void launchAndDrain(DaemonChild& child, const DaemonLaunch& launch)
{
    launchDaemon(child, launch);
    waitForDaemonOutputEnd(child);
}

// Hexadecimal, for the helper's write-stderr-hex: bytes that are not UTF-8 cannot pass through a
// Windows command line.
std::string hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

struct ForwardCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string written;
};

// Test names and failure messages show the case by its name.
void PrintTo(const ForwardCase& value, std::ostream* out)
{
    *out << value.name;
}

class DaemonForwarding : public testing::TestWithParam<ForwardCase> { };

TEST_P(DaemonForwarding, WritesWhatTheDaemonWroteOnStandardError)
{
    CapturedOutput output;
    DaemonChild child;
    launchAndDrain(child, helperLaunch(output, GetParam().arguments));
    EXPECT_EQ(output.text(), GetParam().written);
    // The daemon ended on its own: its handle stays until stopDaemon.
    EXPECT_TRUE(child.holdsHandle());
    stopDaemon(child);
    EXPECT_FALSE(child.holdsHandle());
}

INSTANTIATE_TEST_SUITE_P(Daemons, DaemonForwarding,
    testing::Values(ForwardCase { "CrLfWrittenOnce", { "write-stderr", "listening\r\n" }, "[daemon] listening\r\n" },
        ForwardCase { "InvalidUtf8Replaced", { "write-stderr-hex", hex("bad \xFF\xC0 and \xE2\x82 end\n") },
            "[daemon] bad " + R + R + " and " + R + " end\n" },
        ForwardCase { "LineSplitAcrossWrites", { "write-stderr", "par", "tial li", "ne\n" }, "[daemon] partial line\n" },
        ForwardCase { "CrLfSplitAcrossWrites", { "write-stderr", "split\r", "\nnext\n" }, "[daemon] split\r\n[daemon] next\n" },
        ForwardCase { "LastFragmentDelivered", { "write-stderr", "one\n", "no terminator" }, "[daemon] one\n[daemon] no terminator" },
        // Given as a count: a Windows command line holds at most 32767 characters.
        ForwardCase { "LongLineCutAtACharacterBoundary",
            { "write-stderr-long", std::to_string(longestLinePiece - 1),
                "\xC3\xA9"
                "b\n" },
            "[daemon] " + std::string(longestLinePiece - 1, 'a')
                + "\n[daemon] \xC3\xA9"
                  "b\n" },
        ForwardCase { "StandardOutputDropped", { "write-stdout-megabytes", "32", "1024" }, "" },
        ForwardCase { "ExitCodeThreeWritesNothing", { "exit", "3" }, "" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchDaemon, StartsTheDaemonWithItsCommandLineInOurWorkingDirectory)
{
    CapturedOutput output;
    DaemonChild child;
    DaemonLaunch launch = helperLaunch(output, {});
    launch.arguments = DaemonLaunch {}.arguments;
    launchAndDrain(child, launch);
    EXPECT_EQ(output.lines(),
        (std::vector<std::string> {
            "[daemon] arg --bridge-port\n",
            "[daemon] arg 7878\n",
            "[daemon] arg --parent-watchdog\n",
            "[daemon] cwd " + std::filesystem::current_path().string() + "\n",
        }));
    stopDaemon(child);
}

TEST(LaunchDaemon, HandsTheOperatorKeyOverOnAnInheritedPipeAndLeavesTheCommandLineAsItIs)
{
    CapturedOutput output;
    DaemonChild child;
    DaemonLaunch launch = helperLaunch(output, { "read-inherited", std::string(operatorKeyVariable), "PATH" });
    const std::string key = "0123456789abcdef0123456789abcdef";
    launch.operatorKey.assign(key.begin(), key.end());
    launchAndDrain(child, launch);
    const auto lines = output.lines();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[daemon] read " + key + "\n");
#if !defined(_WIN32)
    // Nothing but the three streams and the key's pipe: the cockpit's copy of it is closed.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
        (std::vector<std::string> { "[daemon] fd 0\n", "[daemon] fd 1\n", "[daemon] fd 2\n", "[daemon] fd 3\n" }));
#endif
    stopDaemon(child);

    // Without a key the variable is not set at all.
    CapturedOutput without;
    DaemonChild plain;
    launchAndDrain(plain, helperLaunch(without, { "read-inherited", "VELLUMCORD_TEST_UNSET", std::string(operatorKeyVariable) }));
    ASSERT_GE(without.lines().size(), 2u);
    EXPECT_EQ(without.lines()[1], "[daemon] " + std::string(operatorKeyVariable) + "=(unset)\n");
    stopDaemon(plain);
}

TEST(LaunchDaemon, MissingDaemonFileIsReportedAndStartUpContinues)
{
    CapturedOutput output;
    DaemonChild child;
    DaemonLaunch launch = helperLaunch(output, DaemonLaunch {}.arguments);
    launch.programName = std::string(daemonProgramName) + "-not-installed";
    launchAndDrain(child, launch);
    EXPECT_EQ(output.text(), "[cockpit] failed to spawn daemon sidecar: " + fileNotFoundText() + "\n");
    EXPECT_FALSE(child.holdsHandle());
    stopDaemon(child); // exiting without a daemon is clean
}

TEST(LaunchDaemon, UnresolvableOwnPathNamesTheDevelopmentCommand)
{
    CapturedOutput output;
    DaemonChild child;
    DaemonLaunch launch = helperLaunch(output, {});
    const auto failure = Error { "readlink", ENOENT, fileNotFoundText() };
    launch.ownExecutablePath = [failure] { return Result<std::string>(std::unexpected(failure)); };
    launchAndDrain(child, launch);
    EXPECT_EQ(output.text(),
        "[cockpit] daemon sidecar unavailable (" + fileNotFoundText()
            + "); expecting `build/dev/bin/vellumcord-daemon --bridge-port "
              "7878`\n");
    EXPECT_FALSE(child.holdsHandle());
}

TEST(LaunchDaemon, EndedDaemonIsNotRestarted)
{
    const auto counter = std::filesystem::temp_directory_path() / ("vellumcord-launches-" + std::to_string(currentProcessId()));
    std::filesystem::remove(counter);
    CapturedOutput output;
    DaemonChild child;
    launchAndDrain(child, helperLaunch(output, { "count-and-exit", counter.string(), "3" }));
    std::string count;
    {
        // Closed before the file is removed: Windows removes no file that is still open.
        std::ifstream launches(counter);
        count.assign(std::istreambuf_iterator<char>(launches), {});
    }
    std::filesystem::remove(counter);
    EXPECT_EQ(count, "launched\n");
    EXPECT_EQ(output.text(), "");
    EXPECT_TRUE(child.holdsHandle());
    stopDaemon(child);
}

TEST(DaemonProgramPath, LiesBesideTheCockpit)
{
#if defined(_WIN32)
    // Windows starts only a file named with its extension; either separator ends a folder.
    EXPECT_EQ(daemonProgramPath("C:\\Program Files\\Vellumcord\\vellumcord-cockpit.exe", daemonProgramName).value(),
        "C:\\Program Files\\Vellumcord\\vellumcord-daemon.exe");
    EXPECT_EQ(daemonProgramPath("C:/Vellumcord/vellumcord-cockpit.exe", "helper.EXE").value(), "C:/Vellumcord/helper.EXE");
#else
    EXPECT_EQ(daemonProgramPath("/opt/vellumcord/vellumcord-cockpit", daemonProgramName).value(), "/opt/vellumcord/vellumcord-daemon");
    EXPECT_EQ(daemonProgramPath("/vellumcord-cockpit", daemonProgramName).value(), "/vellumcord-daemon");
#endif
    auto noParent = daemonProgramPath("vellumcord-cockpit", daemonProgramName);
    ASSERT_FALSE(noParent);
    EXPECT_EQ(noParent.error().message, "the cockpit's executable path \"vellumcord-cockpit\" has no parent directory");
}

TEST(DaemonProgramPath, OwnPathComesFromTheRunningExecutable)
{
    auto own = platform::currentExecutablePath();
    ASSERT_TRUE(own);
#if defined(_WIN32)
    EXPECT_EQ(std::filesystem::path(own.value()).filename(), "supervisor_tests.exe");
#else
    EXPECT_EQ(std::filesystem::path(own.value()), std::filesystem::canonical("/proc/self/exe"));
#endif
    EXPECT_TRUE(std::filesystem::path(own.value()).is_absolute());
}

#if !defined(_WIN32)
TEST(DaemonProgramPath, ReplacedExecutableKeepsItsPath)
{
    // After an update swaps the cockpit's file, the link reads "<path> (deleted)".
    EXPECT_EQ(platform::executablePathFromLink("/opt/vellumcord/vellumcord-cockpit (deleted)"), "/opt/vellumcord/vellumcord-cockpit");
    EXPECT_EQ(platform::executablePathFromLink("/opt/vellumcord/vellumcord-cockpit"), "/opt/vellumcord/vellumcord-cockpit");
}
#endif

TEST(StopDaemon, KillsTheRunningDaemonAndLeavesNoZombie)
{
    CapturedOutput output;
    DaemonChild child;
    platform::ProcessId pid = 0;
    {
        launchDaemon(child, helperLaunch(output, { "hang" }));
        ASSERT_TRUE(output.waitForLine("[daemon] ready\n"));
        {
            auto handle = child.take();
            ASSERT_TRUE(handle);
            pid = handle->process->pid();
            child.store(std::move(*handle));
        }
        ASSERT_FALSE(processIsGone(pid));
        stopDaemon(child);
        EXPECT_TRUE(processIsGone(pid));
        EXPECT_FALSE(child.holdsHandle());
        stopDaemon(child); // a second final exit event finds nothing to do
    }
    // Being killed writes nothing beyond what the daemon wrote.
    EXPECT_EQ(output.text(), "[daemon] ready\n");
}

TEST(RelaunchCockpit, StopsTheDaemonBeforeTheNewProcessStarts)
{
    const auto report = std::filesystem::temp_directory_path() / ("vellumcord-relaunch-" + std::to_string(currentProcessId()));
    std::filesystem::remove(report);
    CapturedOutput output;
    DaemonChild child;
    launchDaemon(child, helperLaunch(output, { "hang" }));
    ASSERT_TRUE(output.waitForLine("[daemon] ready\n"));
    auto handle = child.take();
    ASSERT_TRUE(handle);
    const platform::ProcessId daemonPid = handle->process->pid();
    child.store(std::move(*handle));

    // The helper plays the new cockpit and notes whether the old daemon still exists when it starts.
    auto relaunched = relaunchCockpit(child, { "report-pid", std::to_string(daemonPid), report.string() }, helper.string());
    ASSERT_TRUE(relaunched) << relaunched.error().message;
    EXPECT_FALSE(child.holdsHandle());
    std::string seen;
    for (int attempt = 0; attempt < 300 && seen.empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream in(report);
        std::getline(in, seen);
    }
    std::filesystem::remove(report);
    EXPECT_EQ(seen, "gone");
}

TEST(StopDaemon, DaemonThatAlreadyEndedIsIgnored)
{
    CapturedOutput output;
    DaemonChild child;
    launchAndDrain(child, helperLaunch(output, { "exit", "0" }));
    ASSERT_TRUE(child.holdsHandle());
    stopDaemon(child);
    EXPECT_FALSE(child.holdsHandle());
    EXPECT_EQ(output.text(), "");
}

platform::ProcessId readPid(const std::filesystem::path& file)
{
    platform::ProcessId pid = 0;
    std::ifstream(file) >> pid;
    std::filesystem::remove(file);
    return pid;
}

// A daemon whose child keeps its standard error open, inside its process group or escaped from it:
// stopDaemon still returns, with the daemon reaped and the forwarding thread joined. The child in
// the group ends with the daemon; the escaped one is beyond a group kill and still running. (On
// Windows the group is a job object that allows no breakaway: no child escapes it.)
TEST(StopDaemon, ReturnsWhileTheDaemonsChildHoldsItsStandardError)
{
#if defined(_WIN32)
    for (bool escape : { false }) {
#else
    for (bool escape : { false, true }) {
#endif
        SCOPED_TRACE(escape ? "escaped child" : "child in the group");
        const auto pidFile = std::filesystem::temp_directory_path() / ("vellumcord-grandchild-" + std::to_string(currentProcessId()));
        CapturedOutput output;
        DaemonChild child;
        std::vector<std::string> arguments { "fork-and-hang", pidFile.string() };
        if (escape)
            arguments.push_back("escape");
        launchDaemon(child, helperLaunch(output, arguments));
        ASSERT_TRUE(output.waitForLine("[daemon] ready\n"));
        ASSERT_TRUE(output.waitForLine("[daemon] grandchild still here\n"));
        const platform::ProcessId grandchild = readPid(pidFile);
        ASSERT_GT(grandchild, platform::ProcessId { 0 });
        platform::ProcessId daemon = 0;
        {
            auto handle = child.take();
            ASSERT_TRUE(handle);
            daemon = handle->process->pid();
            child.store(std::move(*handle));
        }

        stopDaemon(child);
        EXPECT_TRUE(processIsGone(daemon));
        if (escape) {
#if !defined(_WIN32)
            EXPECT_EQ(::kill(grandchild, 0), 0) << "the escaped child was expected to outlive the group kill";
            ::kill(grandchild, SIGKILL);
#endif
        } else {
            EXPECT_TRUE(endsSoon(grandchild));
        }
    }
}

#if !defined(_WIN32)
// A daemon that ends on its own, by exiting or crashing, while a child in its process group still
// holds its standard error: the supervisor's wait for the daemon ends that child too, long before
// stopDaemon (which finds the daemon reaped and kills nothing).
TEST(LaunchDaemon, DaemonThatEndsOnItsOwnTakesItsChildWithIt)
{
    for (const char* how : { "exit", "crash" }) {
        SCOPED_TRACE(how);
        const auto pidFile = std::filesystem::temp_directory_path() / ("vellumcord-orphan-" + std::to_string(currentProcessId()));
        std::filesystem::remove(pidFile);
        CapturedOutput output;
        DaemonChild child;
        launchDaemon(child, helperLaunch(output, { "fork-and-end", pidFile.string(), how }));
        auto daemon = child.process();
        ASSERT_TRUE(daemon);
        for (int attempt = 0; attempt < 300 && !daemon->reaped(); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(daemon->reaped());
        EXPECT_TRUE(output.waitForLine("[daemon] grandchild still here\n"));
        const platform::ProcessId grandchild = readPid(pidFile);
        ASSERT_GT(grandchild, platform::ProcessId { 0 });

        const bool ended = endsSoon(grandchild);
        if (!ended)
            ::kill(grandchild, SIGKILL);
        EXPECT_TRUE(ended) << "the daemon's child outlived the daemon";
        stopDaemon(child);
        EXPECT_FALSE(child.holdsHandle());
    }
}
#endif

TEST(ForwardDaemonOutput, HandlesEveryKindOfEventInOrder)
{
    auto channel = std::make_shared<HandoffChannel<LaunchEvent>>(1);
    std::thread producer([channel] {
        channel->send(StderrLine { "starting\n" });
        channel->send(StdoutLine { "{\"dropped\":true}\n" });
        channel->send(LauncherError { "reading the child's standard error failed: Input/output error" });
        channel->send(Terminated { 3 });
        channel->send(StderrLine { "after \xFF\r\n" });
        channel->producerDone();
    });
    CapturedOutput output;
    forwardDaemonOutput(EventStream(channel), output.sink());
    producer.join();
    EXPECT_EQ(output.lines(),
        (std::vector<std::string> {
            "[daemon] starting\n",
            "[daemon] error: reading the child's standard error failed: Input/output error\n",
            "[daemon] after " + R + "\r\n",
        }));
}

}
}
