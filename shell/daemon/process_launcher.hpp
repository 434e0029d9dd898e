#pragma once

// The process launcher: starts a child with its three standard streams on pipes and turns what
// happens to it into a stream of events. Three threads per child (one reading standard output,
// one reading standard error, one waiting for the exit) hand their events to the consumer one at
// a time. Both output streams are always read to the end, so the child never blocks on a full pipe,
// unless reading is stopped: a grandchild that inherited the pipes can keep them open after the
// child has gone, and stopping lets the readers end without waiting for it.

#include "core/line_splitter.hpp"
#include "platform/process.hpp"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vellumcord {

template<typename T> class HandoffChannel;

// One line of the child's standard error or output, terminator included, bytes as written; a line
// longer than `longestLinePiece` bytes arrives in pieces (LineEnd::Cut on all but the last).
struct StderrLine {
    std::string bytes;
    LineEnd end { LineEnd::Own };
};
struct StdoutLine {
    std::string bytes;
    LineEnd end { LineEnd::Own };
};
// Reading a stream or waiting for the child failed.
struct LauncherError {
    std::string text;
};
// The child ended; a child ended by a signal reports 128 + the signal number.
struct Terminated {
    int exitCode;
};

using LaunchEvent = std::variant<StderrLine, StdoutLine, LauncherError, Terminated>;

// The events of one child, in arrival order. Move-only; when it is dropped before it has closed,
// the launcher's threads stop handing events over but still drain both streams and reap the child.
class EventStream {
public:
    explicit EventStream(std::shared_ptr<HandoffChannel<LaunchEvent>> channel);
    EventStream(EventStream&&) noexcept;
    EventStream& operator=(EventStream&&) noexcept;
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;
    ~EventStream();

    // Waits for the next event; nothing once both readers and the waiter are done.
    std::optional<LaunchEvent> next();

private:
    std::shared_ptr<HandoffChannel<LaunchEvent>> m_channel;
};

struct LaunchedProcess {
    // Shared with the launcher's waiter thread.
    std::shared_ptr<platform::ChildProcess> process;
    // The write end of the child's standard input.
    platform::OwnedHandle input;
    EventStream events;
    // Requested, it ends both readers: each hands on what its pipe already holds (up to a bound),
    // then its last fragment, and is done, whether or not anyone still holds the pipe's write end.
    std::shared_ptr<platform::StopSignal> stopReading;
};

Result<LaunchedProcess> launchProcess(
    std::string program, std::vector<std::string> arguments, platform::ProcessGroup group = platform::ProcessGroup::Shared);
// The same with everything spawnProcess takes (its streams are always piped).
Result<LaunchedProcess> launchProcess(platform::SpawnOptions options);

}
