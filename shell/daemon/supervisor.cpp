#include "daemon/supervisor.hpp"

#include "core/worker_pool.hpp"
#include "daemon/standard_error.hpp"
#include "daemon/utf8_repair.hpp"

#include <memory>
#include <variant>

namespace vellumcord {

namespace {

OutputSink sinkOrStandardError(OutputSink const& sink)
{
    if (sink)
        return sink;
    return [](std::string_view line) { writeStandardError(line); };
}

}

platform::Result<std::string> daemonProgramPath(std::string_view ownExecutable, std::string_view programName)
{
    auto const slash = ownExecutable.rfind('/');
    if (slash == std::string_view::npos) {
        return platform::SystemError {
            .call = "dirname",
            .code = 0,
            .message = "the cockpit's executable path \"" + std::string(ownExecutable) + "\" has no parent directory",
        };
    }
    // Keep the slash: the parent of "/vellumcord-cockpit" is "/".
    std::string path(ownExecutable.substr(0, slash + 1));
    path += programName;
    return path;
}

void launchDaemon(DaemonChild& child, WorkerPool& workers)
{
    launchDaemon(child, workers, DaemonLaunch {});
}

void launchDaemon(DaemonChild& child, WorkerPool& workers, DaemonLaunch const& launch)
{
    OutputSink sink = sinkOrStandardError(launch.sink);

    auto program = [&]() -> platform::Result<std::string> {
        auto own = launch.ownExecutablePath();
        if (!own)
            return own.error();
        return daemonProgramPath(own.value(), launch.programName);
    }();
    if (!program) {
        sink("[cockpit] daemon sidecar unavailable (" + program.error().message + "); expecting `" + std::string(daemonDevelopmentCommand)
            + "`\n");
        return;
    }

    auto launched = launchProcess(std::move(program.value()), launch.arguments);
    if (!launched) {
        sink("[cockpit] failed to spawn daemon sidecar: " + launched.error().message + "\n");
        return;
    }

    child.store(DaemonHandle {
        .process = launched.value().process,
        .input = std::move(launched.value().input),
    });

    // The pool's tasks must be copyable; the stream is not, so it travels in a shared box.
    auto events = std::make_shared<EventStream>(std::move(launched.value().events));
    workers.submit([events, sink] { forwardDaemonOutput(std::move(*events), sink); });
}

void forwardDaemonOutput(EventStream events, OutputSink const& sink)
{
    std::string line;
    while (auto event = events.next()) {
        if (auto* error = std::get_if<StderrLine>(&*event)) {
            line.assign("[daemon] ");
            appendUtf8Repaired(line, error->bytes);
            sink(line);
        } else if (auto* failure = std::get_if<LauncherError>(&*event)) {
            sink("[daemon] error: " + failure->text + "\n");
        }
        // Standard output lines are read only so that the daemon never blocks, and dropped.
        // Termination writes nothing and restarts nothing: the stream closes after it.
    }
}

void stopDaemon(DaemonChild& child)
{
    auto handle = child.take();
    if (!handle)
        return;
    (void)handle->process->kill();
    handle->input.close();
    (void)handle->process->wait();
}

platform::Status relaunchCockpit(DaemonChild& child, std::vector<std::string> arguments)
{
    auto own = platform::currentExecutablePath();
    if (!own) {
        stopDaemon(child);
        return own.error();
    }
    return relaunchCockpit(child, std::move(arguments), std::move(own.value()));
}

platform::Status relaunchCockpit(DaemonChild& child, std::vector<std::string> arguments, std::string executable)
{
    // The old daemon is gone (killed and reaped) before the new cockpit can start its own.
    stopDaemon(child);
    auto spawned = platform::spawnProcess({
        .executable = std::move(executable),
        .arguments = std::move(arguments),
        .streams = platform::StandardStreams::Inherited,
    });
    if (!spawned)
        return spawned.error();
    return platform::Done {};
}

}
