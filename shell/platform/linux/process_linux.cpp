// Child processes on Linux: the system calls behind platform/process.hpp (posix_spawn, pipes, poll,
// waitid); process_shared.cpp holds what both systems share.

#include "platform/linux/process_linux.hpp"
#include "platform/process_backend.hpp"

#include "core/standard_error.hpp"

#include <cerrno>
#include <csignal>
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

// A child on Linux: its pid. Unreaped, the pid and its process group's id stay the child's own.
struct NativeChild {
    pid_t id;
};

void NativeChildDeleter::operator()(NativeChild* child) const
{
    delete child;
}

namespace backend {

Status kill(NativeChild& child, ProcessGroup group)
{
    const pid_t target = group == ProcessGroup::Own ? -child.id : child.id;
    if (::kill(target, SIGKILL) != 0)
        return failedCall("kill", errno);
    return Done {};
}

Error killedAfterReaping()
{
    return Error::fromCall("kill", ESRCH);
}

Status waitUntilEnded(const NativeChild& child)
{
    siginfo_t info {};
    int waited;
    do {
        waited = ::waitid(P_PID, static_cast<id_t>(child.id), &info, WEXITED | WNOWAIT);
    } while (waited != 0 && errno == EINTR);
    if (waited != 0)
        return failedCall("waitid", errno);
    return Done {};
}

bool hasEnded(const NativeChild& child)
{
    siginfo_t info {};
    info.si_pid = 0;
    return ::waitid(P_PID, static_cast<id_t>(child.id), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

void endGroup(NativeChild& child)
{
    (void)::kill(-child.id, SIGKILL);
}

Result<ExitStatus> reap(NativeChild& child)
{
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(child.id, &status, 0);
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
    return exit;
}

}

namespace {

using backend::Pipe;

// Both ends close-on-exec: dup2 onto 0, 1 or 2 clears the flag for the child's copy only.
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

Result<Pipe> backend::makeInputPipe()
{
    return makePipe();
}

Result<Pipe> backend::makeOutputPipe()
{
    return makePipe();
}

namespace {

// The parent's environment with `options`' variables set over it, as "NAME=value" texts.
std::vector<std::string> childEnvironment(const SpawnOptions& options)
{
    std::vector<EnvironmentVariable> set = options.environment;
    if (options.inherited)
        set.push_back({ options.inherited->variable, std::to_string(inheritedDescriptor) });
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& variable : set)
            replaced = replaced || variable.name == name;
        if (!replaced)
            entries.emplace_back(text);
    }
    for (const auto& variable : set)
        entries.push_back(variable.name + "=" + variable.value);
    return entries;
}

}

Result<OwnedHandle> pipeHolding(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > 4096)
        return failedCall("write", EMSGSIZE);
    auto pipe = makePipe();
    if (!pipe)
        return std::unexpected(pipe.error());
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(pipe.value().write.get(), bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return failedCall("write", errno);
        written += static_cast<std::size_t>(count);
    }
    return std::move(pipe.value().read);
}

Result<SpawnedProcess> spawnProcess(const SpawnOptions& options)
{
    SpawnSetup setup;
    SpawnedProcess spawned;
    ChildStreams child;
    // A copy above the child's descriptors 0 to 3, so that no dup2 below overwrites it before it
    // is moved onto 3; close-on-exec, so only that copy reaches the child.
    OwnedHandle inherited;
    if (options.inherited) {
        const int copy = ::fcntl(options.inherited->handle, F_DUPFD_CLOEXEC, inheritedDescriptor + 1);
        if (copy < 0)
            return failedCall("fcntl", errno);
        inherited = OwnedHandle(copy);
    }

    if (options.streams == StandardStreams::Piped) {
        // Every pipe is close-on-exec; dup2 onto 0, 1 and 2 clears the flag for the child's copies only.
        auto piped = pipeStandardStreams(spawned);
        if (!piped)
            return std::unexpected(piped.error());
        child = std::move(piped.value());
        ::posix_spawn_file_actions_adddup2(&setup.actions, child.input.get(), 0);
        ::posix_spawn_file_actions_adddup2(&setup.actions, child.output.get(), 1);
        ::posix_spawn_file_actions_adddup2(&setup.actions, child.error.get(), 2);
    } else {
        // The cockpit's own descriptor 2 may be captured for prefixing; a new cockpit writes its
        // lines to the standard error we were given, which outlives this process.
        const int original = standardErrorWriter().target();
        if (original != STDERR_FILENO)
            ::posix_spawn_file_actions_adddup2(&setup.actions, original, STDERR_FILENO);
    }
    if (inherited.isOpen())
        ::posix_spawn_file_actions_adddup2(&setup.actions, inherited.get(), inheritedDescriptor);
    // Descriptors opened by libraries without O_CLOEXEC would otherwise leak into the child.
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, inherited.isOpen() ? inheritedDescriptor + 1 : 3);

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

    std::vector<std::string> variables;
    std::vector<char*> envp;
    if (options.inherited || !options.environment.empty()) {
        variables = childEnvironment(options);
        for (auto& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
    }

    pid_t pid = 0;
    int result = ::posix_spawn(
        &pid, options.executable.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.empty() ? environ : envp.data());
    if (result != 0)
        return failedCall("posix_spawn", result);

    // The child's ends close here, so the parent sees end of stream once the child (and anything
    // that inherited its streams) is gone.
    spawned.process = std::make_shared<ChildProcess>(pid, OwnedNativeChild(new NativeChild { .id = pid }), options.group);
    return spawned;
}

Result<std::shared_ptr<StopSignal>> StopSignal::create()
{
    auto pipe = makePipe();
    if (!pipe)
        return std::unexpected(pipe.error());
    return std::make_shared<StopSignal>(std::move(pipe.value().read), std::move(pipe.value().write));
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

std::optional<std::string> programBeside(std::string_view executable, std::string_view name)
{
    const auto slash = executable.rfind('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    // Keep the slash: the parent of "/vellumcord-cockpit" is "/".
    std::string path(executable.substr(0, slash + 1));
    path += name;
    return path;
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
