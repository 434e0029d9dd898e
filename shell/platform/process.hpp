#pragma once

// Child processes: spawning with three pipes, reading their output, killing and reaping them.
// This header is the whole interface. process_shared.cpp holds what both systems share (the bookkeeping
// of waiting and killing, the pipes of a child's streams, the relay of captured output); the
// system calls are linux/process_linux.cpp (posix_spawn, poll) and windows/process_windows.cpp
// (CreateProcessW, overlapped pipes, job objects), one chosen in CMake. Nothing outside
// shell/platform/ includes the system's process headers.

#include "core/error.hpp"
#include "core/native_handle.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vellumcord::platform {

// An owned handle of the system (a descriptor on Linux, a HANDLE on Windows), closed when it goes
// out of scope or on close(). The read calls are for the parent's ends of a child's pipes.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(NativeHandle handle)
        : m_handle(handle)
    {
    }
    OwnedHandle(OwnedHandle&& other) noexcept
        : m_handle(std::exchange(other.m_handle, noNativeHandle))
    {
    }
    OwnedHandle& operator=(OwnedHandle&& other) noexcept
    {
        if (this != &other) {
            close();
            m_handle = std::exchange(other.m_handle, noNativeHandle);
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { close(); }

    bool isOpen() const { return m_handle != noNativeHandle; }
    NativeHandle get() const { return m_handle; }
    void close();

    // Reads what is available, up to buffer.size() bytes; 0 means end of stream. Retries on EINTR.
    Result<std::size_t> read(std::span<char> buffer) const;

    // Whether a read would return at once (bytes or end of stream), without blocking.
    bool readable() const;

private:
    NativeHandle m_handle { noNativeHandle };
};

// The system's number for a process (a pid, or a Windows process id).
using ProcessId = NativeProcessId;

// The exit code of a child that kill() ended: 128 + SIGKILL, as a shell reports it on Linux, and
// the code TerminateProcess gives it on Windows, so both report a killed child alike.
inline constexpr int killedExitCode = 128 + 9;

// How the child ended: its own exit code, or 128 + the signal that ended it, as a shell reports it
// (killedExitCode when kill() ended it).
struct ExitStatus {
    int code { 0 };
    // Ended by a signal (Linux) or by kill() (Windows), not by its own exit.
    bool signalled { false };
};

enum class ProcessGroup {
    // The child is killed alone; what it starts lives on.
    Shared,
    // The child and everything it starts are killed together: on Linux it leads a process group
    // of its own; on Windows it runs in a job object of its own that kills every process in it
    // when the job's last handle closes, also when the parent process dies.
    Own,
};

// The parts of a started child that the system needs to kill, wait for and reap it: each
// backend's own (its process id; on Windows also its process handle and job object), and deleted
// where it is defined.
struct NativeChild;
struct NativeChildDeleter {
    void operator()(NativeChild* child) const;
};
using OwnedNativeChild = std::unique_ptr<NativeChild, NativeChildDeleter>;

// A started child process. Shared between whoever may kill it and whoever waits for it: the
// process stays unreaped (its process handle open on Windows) until wait() reaps it, so kill() can
// never hit a recycled process id.
//
// A child in a group of its own is killed as a group: kill() ends the whole group, and when the
// child ends (killed or on its own) wait() ends what is left of the group before reaping it. While
// the child is unreaped its process id cannot be reused, so the group ended is always the child's own.
class ChildProcess {
public:
    ChildProcess(ProcessId id, OwnedNativeChild child, ProcessGroup group = ProcessGroup::Shared)
        : m_id(id)
        , m_child(std::move(child))
        , m_group(group)
    {
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    ProcessId pid() const { return m_id; }
    ProcessGroup group() const { return m_group; }

    // Ends the child, or its whole group, at once (SIGKILL, or TerminateProcess / TerminateJobObject
    // with killedExitCode). Fails once the child has been reaped.
    Status kill();

    // Blocks until the child has ended and reaps it (no zombie). Safe to call from several threads
    // at once and more than once: every caller gets the same exit status.
    Result<ExitStatus> wait();

    // Without blocking: the exit status once the child has ended (reaping it), else nothing.
    std::optional<ExitStatus> poll();

    // Whether wait() has reaped the child. Until then its process id is its own and nobody else's.
    bool reaped();

private:
    const ProcessId m_id;
    // Its state changes only under m_mutex (kill() marks a Windows child as killed).
    const OwnedNativeChild m_child;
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

// One handle of the parent that the child inherits besides its standard streams, and the
// environment variable that tells the child which it is: on Linux the child has it as descriptor
// `inheritedDescriptor` and the variable says "3"; on Windows the child has the same handle value,
// which the variable gives in decimal.
struct InheritedHandle {
    NativeHandle handle { noNativeHandle };
    std::string variable;
};

// The descriptor an inherited handle has in a child on Linux.
inline constexpr int inheritedDescriptor = 3;

// A variable set for the child over the parent's environment (replacing one of the same name).
struct EnvironmentVariable {
    std::string name;
    std::string value;
};

// What to start. The working directory is the parent's, and so is the environment, but for
// `environment` and the variable of `inherited`.
struct SpawnOptions {
    std::string executable;
    // The arguments after the program path; argv[0] is the executable.
    std::vector<std::string> arguments;
    StandardStreams streams { StandardStreams::Piped };
    ProcessGroup group { ProcessGroup::Shared };
    // The one handle beyond the standard streams that reaches the child, if any.
    std::optional<InheritedHandle> inherited {};
    std::vector<EnvironmentVariable> environment {};
};

// A spawned child and the parent's ends of its pipes (not open when the streams are inherited).
struct SpawnedProcess {
    std::shared_ptr<ChildProcess> process;
    OwnedHandle input;
    OwnedHandle output;
    OwnedHandle error;
};

// Starts the program (posix_spawn; CreateProcessW without a console window on Windows). Every
// other descriptor or handle of the parent than the standard streams and `inherited` stays out of
// the child. A child that inherits the
// standard streams gets the cockpit's original standard error, also while the cockpit's own
// descriptor 2 is captured (see StandardErrorCapture).
Result<SpawnedProcess> spawnProcess(const SpawnOptions& options);

// The read end of a pipe that holds `bytes` and nothing more: the write end is closed once they
// are written, so a reader gets them, then end of stream. Not inheritable but through
// SpawnOptions::inherited. At most 4096 bytes, which a pipe holds without anyone reading.
Result<OwnedHandle> pipeHolding(std::span<const std::uint8_t> bytes);

// A one-shot signal that ends reads waiting on a pipe: once requested, readUnlessStopped() returns
// nothing for every pipe read with it. Safe to request from any thread, more than once.
//
// On Linux it is a pipe whose write end closes (poll sees the read end hang up); on Windows, where
// an anonymous pipe cannot be waited on, it is a manual-reset event (`watched`; no trigger).
class StopSignal {
public:
    static Result<std::shared_ptr<StopSignal>> create();
    StopSignal(OwnedHandle watched, OwnedHandle trigger);
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void request();
    const OwnedHandle& watched() const { return m_watched; }

private:
    OwnedHandle m_watched;
    std::mutex m_mutex;
    OwnedHandle m_trigger;
};

// Blocks until a read of `pipe` returns (bytes, or 0 at end of stream), or `stop` is requested;
// nothing when it was stopped first. Retries on EINTR.
Result<std::optional<std::size_t>> readUnlessStopped(const OwnedHandle& pipe, std::span<char> buffer, const StopSignal& stop);

// The absolute path of the running executable (from /proc/self/exe, or GetModuleFileNameW; never
// from the working directory).
// After an update has swapped a new executable in at the same path, that path is still the one
// returned, so a relaunch starts the new version.
Result<std::string> currentExecutablePath();

// The path of the program `name` in the folder that holds the program at `executable`
// ("/opt/vellumcord/vellumcord-daemon" beside "/opt/vellumcord/vellumcord-cockpit"); on Windows
// either separator ends the folder, and the name gets ".exe" unless it ends so already, as Windows
// starts only a file named with its extension. Nothing when `executable` names no folder.
std::optional<std::string> programBeside(std::string_view executable, std::string_view name);

// Captures the process's descriptor 2, so that every line written there (by GLib's default log
// handler, by libraries, by the web view's own processes, which inherit it) reaches the cockpit's
// standard-error writer and is prefixed: descriptor 2 becomes a pipe read by a thread of its own
// that feeds an ErrorRelay, and the writer writes to a copy of the original standard error.
// Children started with inherited streams get the original back (spawnProcess).
//
// Ending the capture puts the original back on descriptor 2 and relays what was written before,
// then stops the thread, even while a child still holds the pipe open.
//
// On Windows it is the standard-error handle (SetStdHandle) that is captured; the C runtime's
// descriptor 2 keeps the handle it had at start-up.
class StandardErrorCapture {
public:
    static Result<std::unique_ptr<StandardErrorCapture>> start();
    StandardErrorCapture(OwnedHandle original, OwnedHandle captured, std::shared_ptr<StopSignal> stop);
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
    ~StandardErrorCapture();

private:
    OwnedHandle m_original;
    std::shared_ptr<StopSignal> m_stop;
    std::thread m_relay;
};

}
