#include "daemon/supervisor.hpp"

#include "core/standard_error.hpp"
#include "core/utf8_repair.hpp"
#include "platform/listeners.hpp"

#include <charconv>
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

Result<std::string> daemonProgramPath(std::string_view ownExecutable, std::string_view programName)
{
    auto path = platform::programBeside(ownExecutable, programName);
    if (!path) {
        return std::unexpected(Error {
            .call = "dirname",
            .code = 0,
            .message = "the cockpit's executable path \"" + std::string(ownExecutable) + "\" has no parent directory",
        });
    }
    return std::move(*path);
}

void launchDaemon(DaemonChild& child)
{
    launchDaemon(child, DaemonLaunch {});
}

void launchDaemon(DaemonChild& child, const DaemonLaunch& launch)
{
    OutputSink sink = sinkOrStandardError(launch.sink);

    auto program = [&]() -> Result<std::string> {
        auto own = launch.ownExecutablePath();
        if (!own)
            return std::unexpected(own.error());
        return daemonProgramPath(own.value(), launch.programName);
    }();
    if (!program) {
        sink("[cockpit] daemon sidecar unavailable (" + program.error().message + "); expecting `" + std::string(daemonDevelopmentCommand)
            + "`\n");
        return;
    }

    platform::SpawnOptions options {
        .executable = std::move(program.value()),
        .arguments = launch.arguments,
        .streams = platform::StandardStreams::Piped,
        .group = platform::ProcessGroup::Own,
        .inherited = std::nullopt,
        .environment = {},
    };
    // The key waits in a pipe whose write end is already closed: the daemon reads it and finds the
    // end, and once the child has its copy the cockpit's read end closes here.
    platform::OwnedHandle keyPipe;
    if (!launch.operatorKey.empty()) {
        auto pipe = platform::pipeHolding(launch.operatorKey);
        if (!pipe) {
            sink("[cockpit] failed to spawn daemon sidecar: " + pipe.error().message + "\n");
            return;
        }
        keyPipe = std::move(pipe.value());
        options.inherited = platform::InheritedHandle { .handle = keyPipe.get(), .variable = std::string(operatorKeyVariable) };
    }
    auto launched = launchProcess(std::move(options));
    keyPipe.close();
    if (!launched) {
        sink("[cockpit] failed to spawn daemon sidecar: " + launched.error().message + "\n");
        return;
    }

    DaemonHandle handle;
    handle.process = launched.value().process;
    handle.input = std::move(launched.value().input);
    handle.stopReading = launched.value().stopReading;
    // A daemon that could not bind its port exits at once; say who holds the port, once.
    DaemonEnded ended;
    if (auto port = bridgePortArgument(launch.arguments)) {
        ended = [port = *port, sink] {
            if (auto line = portTakenLine(port))
                sink(*line);
        };
    }
    try {
        handle.forwarding = std::thread(
            [sink, ended](EventStream events) { forwardDaemonOutput(std::move(events), sink, ended); }, std::move(launched.value().events));
    } catch (const std::system_error& failure) {
        // Unforwarded, the daemon would block on a full pipe: end it rather than run it unwatched.
        sink("[cockpit] failed to spawn daemon sidecar: " + Error::fromCall("pthread_create", failure.code().value()).message + "\n");
        return;
    }
    child.store(std::move(handle));
}

void forwardDaemonOutput(EventStream events, const OutputSink& sink, const DaemonEnded& ended)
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
        } else if (auto* end = std::get_if<Terminated>(&*event);
                   end && end->exitCode != 0 && end->exitCode != platform::killedExitCode && ended) {
            ended();
        }
        // Standard output lines are read only so that the daemon never blocks, and dropped.
        // Termination writes nothing and restarts nothing: the stream closes after it.
    }
}

std::optional<std::uint16_t> bridgePortArgument(const std::vector<std::string>& arguments)
{
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] != "--bridge-port")
            continue;
        const auto& text = arguments[i + 1];
        unsigned port = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (error == std::errc() && end == text.data() + text.size() && port > 0 && port <= 65535)
            return static_cast<std::uint16_t>(port);
    }
    return std::nullopt;
}

std::optional<std::string> portTakenLine(std::uint16_t port)
{
    const auto listeners = platform::loopbackListeners(port);
    if (listeners.empty())
        return std::nullopt;
    std::string line = "[cockpit] the daemon could not hold the bridge port " + std::to_string(port) + ": ";
    std::optional<std::string> holder;
    for (auto socket : listeners) {
        if ((holder = platform::socketHolder(socket)))
            break;
    }
    line += holder ? "process " + *holder + " listens there" : "a process this account cannot see listens there";
    return line + "; the page will not hand it the operator's token\n";
}

bool daemonOwnsListeners(const DaemonChild& child, std::uint16_t port)
{
    auto process = child.process();
    if (!process || process->reaped())
        return false;
    const auto listeners = platform::loopbackListeners(port);
    const auto owned = platform::socketsOfProcess(process->pid());
    if (listeners.empty() || owned.empty())
        return false;
    for (auto socket : listeners) {
        if (!owned.contains(socket))
            return false;
    }
    // Read while unreaped, the descriptors were the daemon's own: its process id cannot have been
    // given to anyone else before it is reaped.
    return !process->reaped();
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

Status relaunchCockpit(DaemonChild& child, std::vector<std::string> arguments)
{
    auto own = platform::currentExecutablePath();
    if (!own) {
        stopDaemon(child);
        return std::unexpected(own.error());
    }
    return relaunchCockpit(child, std::move(arguments), std::move(own.value()));
}

Status relaunchCockpit(DaemonChild& child, std::vector<std::string> arguments, std::string executable)
{
    // The old daemon is gone (killed and reaped) before the new cockpit can start its own.
    stopDaemon(child);
    auto spawned = platform::spawnProcess({
        .executable = std::move(executable),
        .arguments = std::move(arguments),
        .streams = platform::StandardStreams::Inherited,
    });
    if (!spawned)
        return std::unexpected(spawned.error());
    return Done {};
}

}
