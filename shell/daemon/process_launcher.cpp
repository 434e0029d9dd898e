#include "daemon/process_launcher.hpp"

#include "core/line_splitter.hpp"
#include "daemon/handoff_channel.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

namespace vellumcord {

using Channel = HandoffChannel<LaunchEvent>;

EventStream::EventStream(std::shared_ptr<Channel> channel)
    : m_channel(std::move(channel))
{
}

// The moved-from stream is left with a null channel, so its destructor sends no consumerGone for a
// channel it no longer holds.
EventStream::EventStream(EventStream&&) noexcept = default;

EventStream& EventStream::operator=(EventStream&& other) noexcept
{
    if (this != &other) {
        if (m_channel)
            m_channel->consumerGone();
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

EventStream::~EventStream()
{
    if (m_channel)
        m_channel->consumerGone();
}

std::optional<LaunchEvent> EventStream::next()
{
    if (!m_channel)
        return std::nullopt;
    return m_channel->receive();
}

namespace {

enum class Stream {
    Output,
    Error,
};

// What a reader still takes from its pipe once reading is stopped: everything the child wrote
// before it was killed (a pipe holds 64 KiB unless enlarged), but never for ever from a grandchild
// that keeps writing.
constexpr std::size_t stoppedDrainLimit = 1024 * 1024;

void readLines(platform::OwnedHandle pipe, Stream stream, std::shared_ptr<Channel> channel, std::shared_ptr<platform::StopSignal> stop)
{
    auto deliver = [&](std::string&& line, LineEnd end) {
        if (stream == Stream::Error)
            channel->send(StderrLine { std::move(line), end });
        else
            channel->send(StdoutLine { std::move(line), end });
    };
    auto reportFailure = [&](const Error& error) {
        const char* name = stream == Stream::Error ? "standard error" : "standard output";
        channel->send(LauncherError { std::string("reading the child's ") + name + " failed: " + error.message });
    };

    LineSplitter splitter;
    std::array<char, 64 * 1024> buffer;
    std::size_t drainLeft = stoppedDrainLimit;
    bool stopped = false;
    for (;;) {
        std::size_t count = 0;
        if (stopped) {
            if (drainLeft == 0 || !pipe.readable())
                break;
            auto drained = pipe.read(buffer);
            if (!drained) {
                reportFailure(drained.error());
                break;
            }
            count = drained.value();
            drainLeft -= std::min(drainLeft, count);
        } else {
            auto read = platform::readUnlessStopped(pipe, buffer, *stop);
            if (!read) {
                reportFailure(read.error());
                break;
            }
            if (!read.value()) {
                stopped = true;
                continue;
            }
            count = *read.value();
        }
        if (count == 0)
            break;
        splitter.feed(std::string_view(buffer.data(), count), deliver);
    }
    splitter.finish(deliver);
    // The pipe closes before the stream can close, so no descriptor outlives the events.
    pipe.close();
    channel->producerDone();
}

void waitForExit(std::shared_ptr<platform::ChildProcess> process, std::shared_ptr<Channel> channel)
{
    // The readers run independently, so Terminated can arrive ahead of the child's last lines and
    // does not mark the end of the stream.
    auto status = process->wait();
    if (status)
        channel->send(Terminated { status.value().code });
    else
        channel->send(LauncherError { "waiting for the child failed: " + status.error().message });
    channel->producerDone();
}

}

Result<LaunchedProcess> launchProcess(std::string program, std::vector<std::string> arguments, platform::ProcessGroup group)
{
    return launchProcess(platform::SpawnOptions {
        .executable = std::move(program),
        .arguments = std::move(arguments),
        .streams = platform::StandardStreams::Piped,
        .group = group,
        .inherited = std::nullopt,
        .environment = {},
    });
}

Result<LaunchedProcess> launchProcess(platform::SpawnOptions options)
{
    auto stop = platform::StopSignal::create();
    if (!stop)
        return std::unexpected(stop.error());
    options.streams = platform::StandardStreams::Piped;
    auto spawned = platform::spawnProcess(options);
    if (!spawned)
        return std::unexpected(spawned.error());

    auto& child = spawned.value();
    auto channel = std::make_shared<Channel>(3);
    int started = 0;
    try {
        std::thread(readLines, std::move(child.output), Stream::Output, channel, stop.value()).detach();
        ++started;
        std::thread(readLines, std::move(child.error), Stream::Error, channel, stop.value()).detach();
        ++started;
        std::thread(waitForExit, child.process, channel).detach();
        ++started;
    } catch (const std::system_error& failure) {
        // Without its threads the child cannot be watched: end it rather than leave it unread.
        // Readers already running see end of stream once it is gone.
        channel->consumerGone();
        stop.value()->request();
        for (int i = started; i < 3; ++i)
            channel->producerDone();
        (void)child.process->kill();
        (void)child.process->wait();
        int code = failure.code().category() == std::generic_category() || failure.code().category() == std::system_category()
            ? failure.code().value()
            : EAGAIN;
        return failedCall("pthread_create", code);
    }

    return LaunchedProcess {
        .process = child.process,
        .input = std::move(child.input),
        .events = EventStream(channel),
        .stopReading = std::move(stop.value()),
    };
}

}
