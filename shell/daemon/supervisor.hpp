#pragma once

// The daemon sidecar: started once when the shell is ready, its standard error copied to ours,
// killed on the final exit event (and before a relaunch). Nothing here ever restarts it.
//
// The daemon runs in a process group of its own and is killed as a group, so whatever it started
// ends with it. Its output is forwarded on a thread of its own, which stopDaemon ends and joins
// even while a process that escaped the group still holds the daemon's standard error open.

#include "daemon/daemon_child.hpp"
#include "daemon/process_launcher.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

// Where the supervisor's lines go: one or more whole lines, terminator included, written together.
// The cockpit's standard-error writer by default.
using OutputSink = std::function<void(std::string_view line)>;

inline constexpr std::string_view daemonProgramName = "vellumcord-daemon";

// The command that starts a daemon by hand from the source tree, named when the sidecar cannot be found.
inline constexpr std::string_view daemonDevelopmentCommand = "build/dev/bin/vellumcord-daemon --bridge-port 7878";

// The environment variable that names the descriptor (Linux) or handle (Windows) on which the
// daemon reads its operator key.
inline constexpr std::string_view operatorKeyVariable = "VELLUMCORD_OPERATOR_KEY_FD";

// How launchDaemon finds and starts the daemon. The defaults are the cockpit's own; tests point
// them at helper programs and capture the lines.
struct DaemonLaunch {
    std::function<Result<std::string>()> ownExecutablePath = platform::currentExecutablePath;
    std::string programName { daemonProgramName };
    std::vector<std::string> arguments { "--bridge-port", "7878", "--parent-watchdog" };
    OutputSink sink;
    // The operator key of this launch, handed to the daemon through a pipe it inherits (named by
    // operatorKeyVariable), never on its command line or in the value of a variable. Empty: none.
    std::vector<std::uint8_t> operatorKey;
};

// The daemon's path: `programName` in the directory that holds `ownExecutable`. Fails when that
// path has no parent directory. The file need not exist.
Result<std::string> daemonProgramPath(std::string_view ownExecutable, std::string_view programName);

// Starts "vellumcord-daemon" beside the running executable with "--bridge-port" "7878"
// "--parent-watchdog" in a process group of its own (with the launch's operator key on the pipe it
// inherits), stores its handle in `child` and starts forwardDaemonOutput on a thread of its own. Never fails: problems are written as
// "[cockpit] " lines and start-up continues.
void launchDaemon(DaemonChild& child);
void launchDaemon(DaemonChild& child, const DaemonLaunch& launch);

// What forwardDaemonOutput does when the daemon has failed on its own (not killed by stopDaemon).
using DaemonEnded = std::function<void()>;

// Copies the daemon's standard error to `sink` as "[daemon] " lines (decoded as UTF-8 with
// invalid sequences replaced by U+FFFD; a line longer than `longestLinePiece` bytes as several
// lines cut at character boundaries), drops its standard output, reports launcher errors as
// "[daemon] error: " lines and returns when the stream closes. `ended`, when set, runs when the
// daemon fails: ends with a code other than 0, not by SIGKILL.
void forwardDaemonOutput(EventStream events, const OutputSink& sink, const DaemonEnded& ended = {});

// The bridge port named by "--bridge-port" in the daemon's arguments.
std::optional<std::uint16_t> bridgePortArgument(const std::vector<std::string>& arguments);

// The line written when the daemon has ended while another process listens on its bridge port
// (so it could not bind it): that process named when this account can see it. Nothing when no
// other process listens there.
std::optional<std::string> portTakenLine(std::uint16_t port);

// Whether every listener that could take a connection to 127.0.0.1:`port` is a socket of the
// daemon in `child`, which has not ended. Read afresh from the system on every call.
bool daemonOwnsListeners(const DaemonChild& child, std::uint16_t port);

// Stop and reap, for the final exit event and before a relaunch: takes the handle out of `child`
// (if any), kills the daemon's whole process group, closes its input, reaps it (no zombie), stops
// reading its pipes and joins the forwarding thread. When it returns, the daemon and everything in
// its group are gone and no thread of the supervisor is left. A failed kill (the daemon has already
// ended) is ignored. Runs on the main thread; safe to call again (it finds nothing to do).
void stopDaemon(DaemonChild& child);

// Waits until the daemon has ended on its own and forwardDaemonOutput has written everything it
// wrote; the handle stays in `child`. For tests and benchmarks.
void waitForDaemonOutputEnd(DaemonChild& child);

// A relaunch requested by the page: stops the daemon first, then starts a new cockpit process
// (this executable, with `arguments`, sharing our standard streams). On success the caller ends
// the current process; the new one launches its own daemon. On failure the daemon is already
// stopped and the error says which call failed.
Status relaunchCockpit(DaemonChild& child, std::vector<std::string> arguments);
// The same with the new process's program named, for tests.
Status relaunchCockpit(DaemonChild& child, std::vector<std::string> arguments, std::string executable);

}
