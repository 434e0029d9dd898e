#include "../process.hpp"

#include "core/standard_error.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace vellumcord::platform {

void OwnedHandle::close()
{
    // The descriptor is released even when close reports EINTR, so it is never retried.
    if (m_handle >= 0)
        ::close(std::exchange(m_handle, noNativeHandle));
}

Result<std::size_t> OwnedHandle::read(std::span<char> buffer) const
{
    for (;;) {
        ssize_t count = ::read(m_handle, buffer.data(), buffer.size());
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            return failedCall("read", errno);
    }
}

bool OwnedHandle::readable() const
{
    pollfd polled { .fd = m_handle, .events = POLLIN, .revents = 0 };
    int ready;
    do {
        ready = ::poll(&polled, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

Status ChildProcess::kill()
{
    std::lock_guard lock(m_mutex);
    if (m_reaped)
        return failedCall("kill", ESRCH);
    // Unreaped, the child keeps its process id, and with it the group's id, ours.
    const pid_t target = m_group == ProcessGroup::Own ? -m_child.id : m_child.id;
    if (::kill(target, SIGKILL) != 0)
        return failedCall("kill", errno);
    return Done {};
}

std::optional<ExitStatus> ChildProcess::poll()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_reaped)
            return m_reaped;
    }
    siginfo_t info {};
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(m_child.id), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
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
    // thread; the zombie keeps the process id ours until it is reaped below, under the lock.
    siginfo_t info {};
    int waited;
    do {
        waited = ::waitid(P_PID, static_cast<id_t>(m_child.id), &info, WEXITED | WNOWAIT);
    } while (waited != 0 && errno == EINTR);
    const int waitError = waited == 0 ? 0 : errno;

    std::lock_guard lock(m_mutex);
    if (m_reaped)
        return *m_reaped;
    if (waitError != 0)
        return failedCall("waitid", waitError);
    // What the child started dies with it: nothing is left behind holding its pipes, unwatched.
    // The group may already be empty but for the child itself, which is fine.
    if (m_group == ProcessGroup::Own)
        (void)::kill(-m_child.id, SIGKILL);

    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(m_child.id, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0)
        return failedCall("waitpid", errno);

    ExitStatus exit;
    if (WIFSIGNALED(status)) {
        exit.signalled = true;
        exit.code = 128 + WTERMSIG(status);
    } else {
        exit.code = WEXITSTATUS(status);
    }
    m_reaped = exit;
    return exit;
}

namespace {

struct Pipe {
    OwnedHandle read;
    OwnedHandle write;
};

Result<Pipe> makePipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return failedCall("pipe2", errno);
    return Pipe { OwnedHandle(fds[0]), OwnedHandle(fds[1]) };
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
public:
    SpawnSetup()
    {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}

Result<SpawnedProcess> spawnProcess(const SpawnOptions& options)
{
    SpawnSetup setup;
    SpawnedProcess spawned;
    OwnedHandle childInput, childOutput, childError;

    if (options.streams == StandardStreams::Piped) {
        // Every pipe is close-on-exec; dup2 onto 0, 1 and 2 clears the flag for the child's copies only.
        auto input = makePipe();
        if (!input)
            return std::unexpected(input.error());
        auto output = makePipe();
        if (!output)
            return std::unexpected(output.error());
        auto error = makePipe();
        if (!error)
            return std::unexpected(error.error());
        childInput = std::move(input.value().read);
        spawned.input = std::move(input.value().write);
        childOutput = std::move(output.value().write);
        spawned.output = std::move(output.value().read);
        childError = std::move(error.value().write);
        spawned.error = std::move(error.value().read);

        ::posix_spawn_file_actions_adddup2(&setup.actions, childInput.get(), 0);
        ::posix_spawn_file_actions_adddup2(&setup.actions, childOutput.get(), 1);
        ::posix_spawn_file_actions_adddup2(&setup.actions, childError.get(), 2);
    } else {
        // The cockpit's own descriptor 2 may be captured for prefixing; a new cockpit writes its
        // lines to the standard error we were given, which outlives this process.
        const int original = standardErrorWriter().target();
        if (original != STDERR_FILENO)
            ::posix_spawn_file_actions_adddup2(&setup.actions, original, STDERR_FILENO);
    }
    // Descriptors opened by libraries without O_CLOEXEC would otherwise leak into the child.
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    // The child starts with no blocked signals and default dispositions, whatever the parent's threads use.
    sigset_t signals;
    sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(&setup.attributes, &signals);
    sigfillset(&signals);
    sigdelset(&signals, SIGKILL);
    sigdelset(&signals, SIGSTOP);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &signals);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.group == ProcessGroup::Own) {
        ::posix_spawnattr_setpgroup(&setup.attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    ::posix_spawnattr_setflags(&setup.attributes, flags);

    std::vector<char*> argv;
    argv.reserve(options.arguments.size() + 2);
    argv.push_back(const_cast<char*>(options.executable.c_str()));
    for (const auto& argument : options.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int result = ::posix_spawn(&pid, options.executable.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (result != 0)
        return failedCall("posix_spawn", result);

    // The child's ends close here, so the parent sees end of stream once the child (and anything
    // that inherited its streams) is gone.
    spawned.process = std::make_shared<ChildProcess>(NativeChild { .id = pid }, options.group);
    return spawned;
}

Result<std::shared_ptr<StopSignal>> StopSignal::create()
{
    auto pipe = makePipe();
    if (!pipe)
        return std::unexpected(pipe.error());
    return std::make_shared<StopSignal>(std::move(pipe.value().read), std::move(pipe.value().write));
}

StopSignal::StopSignal(OwnedHandle watched, OwnedHandle trigger)
    : m_watched(std::move(watched))
    , m_trigger(std::move(trigger))
{
}

void StopSignal::request()
{
    // Closing the write end makes the read end report hang-up to every poll, now and later.
    std::lock_guard lock(m_mutex);
    m_trigger.close();
}

namespace {

enum class Input {
    // A read returns at once: bytes, or end of stream.
    Ready,
    // The stop signal was requested.
    Stopped,
};

// Blocks until `fd` can be read without blocking, or `stop` is requested. Retries on EINTR.
Result<Input> waitForInput(const OwnedHandle& fd, const StopSignal& stop)
{
    pollfd polled[2] = {
        { .fd = fd.get(), .events = POLLIN, .revents = 0 },
        { .fd = stop.watched().get(), .events = POLLIN, .revents = 0 },
    };
    for (;;) {
        int ready = ::poll(polled, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return failedCall("poll", errno);
        }
        if (polled[1].revents != 0)
            return Input::Stopped;
        if (polled[0].revents & POLLNVAL)
            return failedCall("poll", EBADF);
        // POLLHUP and POLLERR also mean a read returns at once (end of stream or the error).
        return Input::Ready;
    }
}

}

Result<std::optional<std::size_t>> readUnlessStopped(const OwnedHandle& pipe, std::span<char> buffer, const StopSignal& stop)
{
    auto input = waitForInput(pipe, stop);
    if (!input)
        return std::unexpected(input.error());
    if (input.value() == Input::Stopped)
        return std::optional<std::size_t> {};
    auto count = pipe.read(buffer);
    if (!count)
        return std::unexpected(count.error());
    return std::optional<std::size_t> { count.value() };
}

std::string executablePathFromLink(std::string link)
{
    constexpr std::string_view marker = " (deleted)";
    if (link.size() > marker.size() && link.ends_with(marker))
        link.resize(link.size() - marker.size());
    return link;
}

Result<std::string> currentExecutablePath()
{
    std::string path(256, '\0');
    for (;;) {
        ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0)
            return failedCall("readlink", errno);
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return executablePathFromLink(std::move(path));
        }
        path.resize(path.size() * 2);
    }
}

namespace {

// What the relay still reads once the capture ends: whatever our own threads wrote before, but
// never for ever from a child that keeps writing.
constexpr std::size_t relayDrainLimit = 1024 * 1024;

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

Result<std::unique_ptr<StandardErrorCapture>> StandardErrorCapture::start()
{
    const int copy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (copy < 0)
        return failedCall("fcntl", errno);
    OwnedHandle original(copy);
    auto pipe = makePipe();
    if (!pipe)
        return std::unexpected(pipe.error());
    auto stop = StopSignal::create();
    if (!stop)
        return std::unexpected(stop.error());
    std::unique_ptr<StandardErrorCapture> capture;
    try {
        capture = std::make_unique<StandardErrorCapture>(std::move(original), std::move(pipe.value().read), std::move(stop.value()));
    } catch (const std::system_error& failure) {
        return failedCall("pthread_create", failure.code().value());
    }
    // dup2 leaves descriptor 2 without close-on-exec: children inherit the pipe, as they did the original.
    if (::dup2(pipe.value().write.get(), STDERR_FILENO) < 0)
        return failedCall("dup2", errno);
    standardErrorWriter().retarget(capture->m_original.get());
    return capture;
}

StandardErrorCapture::StandardErrorCapture(OwnedHandle original, OwnedHandle captured, std::shared_ptr<StopSignal> stop)
    : m_original(std::move(original))
    , m_stop(std::move(stop))
    , m_relay(relayCaptured, std::move(captured), m_stop)
{
}

StandardErrorCapture::~StandardErrorCapture()
{
    // From here on, descriptor 2 is the original again and the writer writes there; the relay
    // still turns what reached the pipe before into lines, then ends.
    ::dup2(m_original.get(), STDERR_FILENO);
    standardErrorWriter().retarget(standardErrorHandle());
    m_stop->request();
    m_relay.join();
}

}
