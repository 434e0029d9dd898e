#include "daemon/process_launcher.hpp"

#include "daemon/handoff_channel.hpp"
#include "daemon/line_splitter.hpp"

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

void readLines(platform::FileDescriptor pipe, Stream stream, std::shared_ptr<Channel> channel)
{
    auto deliver = [&](std::string&& line) {
        if (stream == Stream::Error)
            channel->send(StderrLine { std::move(line) });
        else
            channel->send(StdoutLine { std::move(line) });
    };

    LineSplitter splitter;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        auto count = pipe.read(buffer);
        if (!count) {
            char const* name = stream == Stream::Error ? "standard error" : "standard output";
            channel->send(LauncherError { std::string("reading the child's ") + name + " failed: " + count.error().message });
            break;
        }
        if (count.value() == 0)
            break;
        splitter.feed(std::string_view(buffer.data(), count.value()), deliver);
    }
    splitter.finish(deliver);
    channel->producerDone();
}

void waitForExit(std::shared_ptr<platform::ChildProcess> process, std::shared_ptr<Channel> channel)
{
    auto status = process->wait();
    if (status)
        channel->send(Terminated { status.value().code });
    else
        channel->send(LauncherError { "waiting for the child failed: " + status.error().message });
    channel->producerDone();
}

}

platform::Result<LaunchedProcess> launchProcess(std::string program, std::vector<std::string> arguments)
{
    auto spawned = platform::spawnProcess({
        .executable = std::move(program),
        .arguments = std::move(arguments),
        .streams = platform::StandardStreams::Piped,
    });
    if (!spawned)
        return spawned.error();

    auto& child = spawned.value();
    auto channel = std::make_shared<Channel>(3);
    int started = 0;
    try {
        std::thread(readLines, std::move(child.output), Stream::Output, channel).detach();
        ++started;
        std::thread(readLines, std::move(child.error), Stream::Error, channel).detach();
        ++started;
        std::thread(waitForExit, child.process, channel).detach();
        ++started;
    } catch (std::system_error const& failure) {
        // Without its threads the child cannot be watched: end it rather than leave it unread.
        // Readers already running see end of stream once it is gone.
        channel->consumerGone();
        for (int i = started; i < 3; ++i)
            channel->producerDone();
        (void)child.process->kill();
        (void)child.process->wait();
        int code = failure.code().category() == std::generic_category() || failure.code().category() == std::system_category()
            ? failure.code().value()
            : EAGAIN;
        return platform::SystemError::fromCall("pthread_create", code);
    }

    return LaunchedProcess {
        .process = child.process,
        .input = std::move(child.input),
        .events = EventStream(channel),
    };
}

}
