#include "daemon/supervisor.hpp"

#include "core/standard_error.hpp"
#include "core/utf8_repair.hpp"

#include <memory>
#include <system_error>
#include <variant>

namespace vellumcord {

namespace {

OutputSink sinkOrStandardError(const OutputSink& sink)
{
    if (sink)
        return sink;
    return [](std::string_view lines) { standardErrorWriter().writeLines(lines); };
}

}

platform::Result<std::string> daemonProgramPath(std::string_view ownExecutable, std::string_view programName)
{
    const auto slash = ownExecutable.rfind('/');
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

void launchDaemon(DaemonChild& child)
{
    launchDaemon(child, DaemonLaunch {});
}

void launchDaemon(DaemonChild& child, const DaemonLaunch& launch)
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

    auto launched = launchProcess(std::move(program.value()), launch.arguments, platform::ProcessGroup::Own);
    if (!launched) {
        sink("[cockpit] failed to spawn daemon sidecar: " + launched.error().message + "\n");
        return;
    }

    DaemonHandle handle;
    handle.process = launched.value().process;
    handle.input = std::move(launched.value().input);
    handle.stopReading = launched.value().stopReading;
    try {
        handle.forwarding = std::thread(forwardDaemonOutput, std::move(launched.value().events), sink);
    } catch (const std::system_error& failure) {
        // Unforwarded, the daemon would block on a full pipe: end it rather than run it unwatched.
        sink("[cockpit] failed to spawn daemon sidecar: "
            + platform::SystemError::fromCall("pthread_create", failure.code().value()).message + "\n");
        return;
    }
    child.store(std::move(handle));
}

void forwardDaemonOutput(EventStream events, const OutputSink& sink)
{
    std::string text;
    std::string lines;
    while (auto event = events.next()) {
        if (auto* error = std::get_if<StderrLine>(&*event)) {
            text.clear();
            appendUtf8Repaired(text, error->bytes);
            if (error->end == LineEnd::Cut)
                text += '\n';
            lines.clear();
            appendPrefixedLines(lines, daemonPrefix, text, LineBreak::Kept);
            sink(lines);
        } else if (auto* failure = std::get_if<LauncherError>(&*event)) {
            lines.clear();
            appendPrefixedLines(lines, daemonPrefix, "error: " + failure->text, LineBreak::Added);
            sink(lines);
        }
        // Standard output lines are read only so that the daemon never blocks, and dropped.
        // Termination writes nothing and restarts nothing: the stream closes after it.
    }
}

void DaemonHandle::stop()
{
    if (process) {
        (void)process->kill();
        input.close();
        (void)process->wait();
        process.reset();
    }
    // The daemon's group is gone, so its pipes are at end of stream unless a process that left the
    // group holds them; the readers then hand on what the pipes hold and end all the same.
    if (stopReading) {
        stopReading->request();
        stopReading.reset();
    }
    if (forwarding.joinable())
        forwarding.join();
}

void stopDaemon(DaemonChild& child)
{
    auto handle = child.take();
    if (handle)
        handle->stop();
}

void waitForDaemonOutputEnd(DaemonChild& child)
{
    auto handle = child.take();
    if (!handle)
        return;
    if (handle->forwarding.joinable())
        handle->forwarding.join();
    child.store(std::move(*handle));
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
