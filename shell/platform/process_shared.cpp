// Child processes: what both systems share (see process.hpp). The system calls are the backend's
// (process_backend.hpp).

#include "platform/process.hpp"

#include "core/standard_error.hpp"
#include "platform/process_backend.hpp"

#include <array>

namespace vellumcord::platform {

Status ChildProcess::kill()
{
    std::lock_guard lock(m_mutex);
    if (m_reaped)
        return std::unexpected(backend::killedAfterReaping());
    // Unreaped, the child keeps its process id (on Windows its process handle is open): it cannot
    // be another process's, nor can its group.
    return backend::kill(*m_child, m_group);
}

std::optional<ExitStatus> ChildProcess::poll()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_reaped)
            return m_reaped;
    }
    if (!backend::hasEnded(*m_child))
        return std::nullopt;
    auto status = wait();
    return status ? std::optional<ExitStatus>(status.value()) : std::nullopt;
}

bool ChildProcess::reaped()
{
    std::lock_guard lock(m_mutex);
    return m_reaped.has_value();
}

Result<ExitStatus> ChildProcess::wait()
{
    // Wait without reaping and without the lock, so that kill() is never held up by a waiting
    // thread, and a second waiter never finds the child gone; the ended child keeps its process id
    // ours until it is reaped below, under the lock.
    const auto ended = backend::waitUntilEnded(*m_child);

    std::lock_guard lock(m_mutex);
    if (m_reaped)
        return *m_reaped;
    if (!ended)
        return std::unexpected(ended.error());
    // What the child started dies with it: nothing is left behind holding its pipes, unwatched.
    // The group may already be empty but for the child itself, which is fine.
    if (m_group == ProcessGroup::Own)
        backend::endGroup(*m_child);
    auto exit = backend::reap(*m_child);
    if (!exit)
        return std::unexpected(exit.error());
    m_reaped = *exit;
    return *exit;
}

Result<ChildStreams> pipeStandardStreams(SpawnedProcess& spawned)
{
    auto input = backend::makeInputPipe();
    if (!input)
        return std::unexpected(input.error());
    auto output = backend::makeOutputPipe();
    if (!output)
        return std::unexpected(output.error());
    auto error = backend::makeOutputPipe();
    if (!error)
        return std::unexpected(error.error());
    spawned.input = std::move(input.value().write);
    spawned.output = std::move(output.value().read);
    spawned.error = std::move(error.value().read);
    return ChildStreams {
        .input = std::move(input.value().read),
        .output = std::move(output.value().write),
        .error = std::move(error.value().write),
    };
}

StopSignal::StopSignal(OwnedHandle watched, OwnedHandle trigger)
    : m_watched(std::move(watched))
    , m_trigger(std::move(trigger))
{
}

namespace {

// What the relay still reads once the capture ends: whatever our own threads wrote before, but
// never for ever from a child that keeps writing.
constexpr std::size_t relayDrainLimit = 1024 * 1024;

// Turns what reaches the captured standard error into the writer's lines until the capture ends.
void relayCaptured(OwnedHandle captured, std::shared_ptr<StopSignal> stop)
{
    ErrorRelay relay(standardErrorWriter());
    std::array<char, 16 * 1024> buffer;
    for (;;) {
        auto count = readUnlessStopped(captured, buffer, *stop);
        if (!count)
            break;
        if (!count.value()) {
            for (std::size_t drained = 0; drained < relayDrainLimit && captured.readable();) {
                auto drainedCount = captured.read(buffer);
                if (!drainedCount || drainedCount.value() == 0)
                    break;
                drained += drainedCount.value();
                relay.feed(std::string_view(buffer.data(), drainedCount.value()));
            }
            break;
        }
        if (*count.value() == 0)
            break;
        relay.feed(std::string_view(buffer.data(), *count.value()));
    }
    relay.finish();
}

}

StandardErrorCapture::StandardErrorCapture(OwnedHandle original, OwnedHandle captured, std::shared_ptr<StopSignal> stop)
    : m_original(std::move(original))
    , m_stop(std::move(stop))
    , m_relay(relayCaptured, std::move(captured), m_stop)
{
}

}
