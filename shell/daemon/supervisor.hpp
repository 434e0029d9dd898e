#pragma once

// The daemon sidecar: started once when the shell is ready, its standard error copied to ours,
// killed on the final exit event (and before a relaunch). Nothing here ever restarts it.

#include "daemon/daemon_child.hpp"
#include "daemon/process_launcher.hpp"
#include "platform/process.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

class WorkerPool;

// Where the supervisor's lines go: whole lines, terminator included. Standard error by default.
using OutputSink = std::function<void(std::string_view line)>;

inline constexpr std::string_view daemonProgramName = "vellumcord-daemon";

// The command that starts a daemon by hand from the source tree, named when the sidecar cannot be found.
inline constexpr std::string_view daemonDevelopmentCommand = "build/dev/bin/vellumcord-daemon --bridge-port 7878";

// How launchDaemon finds and starts the daemon. The defaults are the cockpit's own; tests point
// them at helper programs and capture the lines.
struct DaemonLaunch {
    std::function<platform::Result<std::string>()> ownExecutablePath = platform::currentExecutablePath;
    std::string programName { daemonProgramName };
    std::vector<std::string> arguments { "--bridge-port", "7878", "--parent-watchdog" };
    OutputSink sink;
};

// The daemon's path: `programName` in the directory that holds `ownExecutable`. Fails when that
// path has no parent directory. The file need not exist.
platform::Result<std::string> daemonProgramPath(std::string_view ownExecutable, std::string_view programName);

// Starts "vellumcord-daemon" beside the running executable with "--bridge-port" "7878"
// "--parent-watchdog", stores its handle in `child` and starts forwardDaemonOutput on `workers`.
// Never fails: problems are written as "[cockpit] " lines and start-up continues.
void launchDaemon(DaemonChild& child, WorkerPool& workers);
void launchDaemon(DaemonChild& child, WorkerPool& workers, DaemonLaunch const& launch);

// Copies the daemon's standard error to `sink` as "[daemon] " lines (decoded as UTF-8 with
// invalid sequences replaced by U+FFFD), drops its standard output, reports launcher errors as
// "[daemon] error: " lines and returns when the stream closes.
void forwardDaemonOutput(EventStream events, OutputSink const& sink);

// The exit handler's work, for the final exit event only: takes the handle out of `child` (if
// any), kills the daemon, closes its input and reaps it, so no zombie is left. A failed kill
// (the daemon has already ended) is ignored. Runs on the main thread.
void stopDaemon(DaemonChild& child);

// A relaunch requested by the page: stops the daemon first, then starts a new cockpit process
// (this executable, with `arguments`, sharing our standard streams). On success the caller ends
// the current process; the new one launches its own daemon. On failure the daemon is already
// stopped and the error says which call failed.
platform::Status relaunchCockpit(DaemonChild& child, std::vector<std::string> arguments);
// The same with the new process's program named, for tests.
platform::Status relaunchCockpit(DaemonChild& child, std::vector<std::string> arguments, std::string executable);

}
