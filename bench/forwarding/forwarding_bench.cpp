// Measures the daemon supervisor's forwarding against `cat` moving the same bytes, side by side in
// one run:
//
//   1. The helper daemon writes N MiB of L-byte lines to its standard error; launchDaemon and
//      forwardDaemonOutput copy them to our standard error (run.sh points it at /dev/null).
//      Anchor: the same helper's standard error piped through `cat` to /dev/null.
//   2. The helper writes M MiB to standard output, read to the end through the process launcher
//      and dropped. Anchor: the same helper piped through `cat` to /dev/null.
//
// Usage: forwarding_bench [stderr-MiB] [line-bytes] [stdout-MiB]

#include "daemon/supervisor.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using namespace vellumcord;

const std::filesystem::path helper = VELLUMCORD_SUPERVISOR_HELPER;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double runShell(const std::string& command)
{
    auto start = Clock::now();
    auto spawned = platform::spawnProcess({
        .executable = "/bin/sh",
        .arguments = { "-c", command },
        .streams = platform::StandardStreams::Inherited,
    });
    if (!spawned) {
        std::fprintf(stdout, "cannot start /bin/sh: %s\n", spawned.error().message.c_str());
        std::exit(1);
    }
    spawned.value().process->wait();
    return secondsSince(start);
}

double forwardStandardError(const std::string& megabytes, const std::string& lineBytes)
{
    DaemonChild child;
    DaemonLaunch launch;
    launch.ownExecutablePath = [] { return Result<std::string>((helper.parent_path() / "vellumcord-cockpit").string()); };
    launch.programName = helper.filename().string();
    launch.arguments = { "write-stderr-megabytes", megabytes, lineBytes };
    auto start = Clock::now();
    launchDaemon(child, launch);
    waitForDaemonOutputEnd(child);
    double seconds = secondsSince(start);
    stopDaemon(child);
    return seconds;
}

double readStandardOutput(const std::string& megabytes)
{
    auto start = Clock::now();
    auto launched = launchProcess(helper.string(), { "write-stdout-megabytes", megabytes });
    if (!launched) {
        std::fprintf(stdout, "cannot start the helper: %s\n", launched.error().message.c_str());
        std::exit(1);
    }
    while (launched.value().events.next()) { }
    return secondsSince(start);
}

}

int main(int argc, char** argv)
{
    std::string stderrMegabytes = argc > 1 ? argv[1] : "200";
    std::string lineBytes = argc > 2 ? argv[2] : "100";
    std::string stdoutMegabytes = argc > 3 ? argv[3] : "100";
    const std::string quotedHelper = "'" + helper.string() + "'";

    double forwarded = forwardStandardError(stderrMegabytes, lineBytes);
    double catStderr
        = runShell(quotedHelper + " write-stderr-megabytes " + stderrMegabytes + " " + lineBytes + " 2>&1 >/dev/null | cat >/dev/null");
    std::printf("stderr forwarding, %s MiB in %s-byte lines: forwarder %.3f s, cat %.3f s, ratio %.2f\n", stderrMegabytes.c_str(),
        lineBytes.c_str(), forwarded, catStderr, forwarded / catStderr);

    double launcher = readStandardOutput(stdoutMegabytes);
    double catStdout = runShell(quotedHelper + " write-stdout-megabytes " + stdoutMegabytes + " | cat >/dev/null");
    std::printf("stdout through the launcher, %s MiB in 64-byte lines: launcher %.3f s, cat %.3f s, ratio %.2f\n", stdoutMegabytes.c_str(),
        launcher, catStdout, launcher / catStdout);
    return 0;
}
