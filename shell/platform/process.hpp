#pragma once

// Child processes: spawning with three pipes, reading their output, killing and reaping them.
// This header is the whole interface; the Linux implementation is linux/process_linux.cpp. Nothing
// outside shell/platform/ includes POSIX process headers.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace vellumcord::platform {

// A failed system call: which call, and the operating system's own error text
// ("No such file or directory" for ENOENT).
struct SystemError {
    std::string call;
    int code { 0 };
    std::string message;

    static SystemError fromCall(std::string call, int code);
};

// A value or the system call that failed to produce it.
template<typename T> class Result {
public:
    Result(T value)
        : m_state(std::move(value))
    {
    }
    Result(SystemError error)
        : m_state(std::move(error))
    {
    }

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<T>(m_state); }
    T&& value() && { return std::get<T>(std::move(m_state)); }
    const SystemError& error() const { return std::get<SystemError>(m_state); }

private:
    std::variant<T, SystemError> m_state;
};

struct Done { };
using Status = Result<Done>;

// An owned file descriptor, closed when it goes out of scope or on close().
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }

    bool isOpen() const { return m_fd >= 0; }
    int get() const { return m_fd; }
    void close();

    // Reads what is available, up to buffer.size() bytes; 0 means end of stream. Retries on EINTR.
    Result<std::size_t> read(std::span<char> buffer) const;

    // Whether a read would return at once (bytes or end of stream), without blocking.
    bool readable() const;

private:
    int m_fd { -1 };
};

// How the child gets an exit code: its own exit status, or 128 + the signal that ended it,
// as a shell reports it.
struct ExitStatus {
    int code { 0 };
    bool signalled { false };
};

enum class ProcessGroup {
    // The child stays in the parent's process group.
    Shared,
    // The child leads a process group of its own, which it and everything it starts belong to.
    Own,
};

// A started child process. Shared between whoever may kill it and whoever waits for it: the
// process stays unreaped until wait() reaps it, so kill() can never hit a recycled process id.
//
// A child that leads its own process group is killed as a group: kill() signals the whole group,
// and when the child ends (killed or on its own) wait() kills what is left of the group before
// reaping it. While the child is unreaped its process id cannot be reused, so the group signalled
// is always the child's own.
class ChildProcess {
public:
    explicit ChildProcess(int pid, ProcessGroup group = ProcessGroup::Shared)
        : m_pid(pid)
        , m_group(group)
    {
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return m_pid; }
    ProcessGroup group() const { return m_group; }

    // Sends SIGKILL to the child, or to its whole group. Fails with ESRCH once the child has been reaped.
    Status kill();

    // Blocks until the child has ended and reaps it (no zombie). Safe to call from several threads
    // at once and more than once: every caller gets the same exit status.
    Result<ExitStatus> wait();

    // Without blocking: the exit status once the child has ended (reaping it), else nothing.
    std::optional<ExitStatus> poll();

    // Whether wait() has reaped the child. Until then its process id is its own and nobody else's.
    bool reaped();

private:
    const int m_pid;
    const ProcessGroup m_group;
    std::mutex m_mutex;
    std::optional<ExitStatus> m_reaped;
};

enum class StandardStreams {
    // stdin, stdout and stderr each on a pipe held by the parent.
    Piped,
    // The child shares the parent's three standard streams.
    Inherited,
};

// What to start. The working directory and the environment are the parent's.
struct SpawnOptions {
    std::string executable;
    // The arguments after the program path; argv[0] is the executable.
    std::vector<std::string> arguments;
    StandardStreams streams { StandardStreams::Piped };
    ProcessGroup group { ProcessGroup::Shared };
};

// A spawned child and the parent's ends of its pipes (not open when the streams are inherited).
struct SpawnedProcess {
    std::shared_ptr<ChildProcess> process;
    FileDescriptor input;
    FileDescriptor output;
    FileDescriptor error;
};

// Starts the program with posix_spawn. Every other descriptor of the parent stays out of the child.
// A child that inherits the standard streams gets the cockpit's original standard error, also
// while the cockpit's own descriptor 2 is captured (see StandardErrorCapture).
Result<SpawnedProcess> spawnProcess(const SpawnOptions& options);

// A one-shot signal that wakes threads waiting for input: once requested, waitForInput() returns
// Stopped for every descriptor watched with it. Safe to request from any thread, more than once.
class StopSignal {
public:
    static Result<std::shared_ptr<StopSignal>> create();
    StopSignal(FileDescriptor watched, FileDescriptor trigger);
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void request();
    const FileDescriptor& watched() const { return m_watched; }

private:
    FileDescriptor m_watched;
    std::mutex m_mutex;
    FileDescriptor m_trigger;
};

enum class Input {
    // A read returns at once: bytes, or end of stream.
    Ready,
    // The stop signal was requested.
    Stopped,
};

// Blocks until `fd` can be read without blocking, or `stop` is requested. Retries on EINTR.
Result<Input> waitForInput(const FileDescriptor& fd, const StopSignal& stop);

// The absolute path of the running executable (from /proc/self/exe, not the working directory).
// After an update has swapped a new executable in at the same path, that path is still the one
// returned, so a relaunch starts the new version.
Result<std::string> currentExecutablePath();

// The executable path named by the /proc/self/exe link text: the kernel appends " (deleted)" once
// the file has been replaced or removed, and that marker is not part of the path.
std::string executablePathFromLink(std::string link);

// Captures the process's descriptor 2, so that every line written there (by GLib's default log
// handler, by libraries, by the web view's own processes, which inherit it) reaches the cockpit's
// standard-error writer and is prefixed: descriptor 2 becomes a pipe read by a thread of its own
// that feeds an ErrorRelay, and the writer writes to a copy of the original standard error.
// Children started with inherited streams get the original back (spawnProcess).
//
// Ending the capture puts the original back on descriptor 2 and relays what was written before,
// then stops the thread, even while a child still holds the pipe open.
class StandardErrorCapture {
public:
    static Result<std::unique_ptr<StandardErrorCapture>> start();
    StandardErrorCapture(FileDescriptor original, FileDescriptor captured, std::shared_ptr<StopSignal> stop);
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
    ~StandardErrorCapture();

private:
    FileDescriptor m_original;
    std::shared_ptr<StopSignal> m_stop;
    std::thread m_relay;
};

}
