#include "../process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vellumcord::platform {

SystemError SystemError::fromCall(std::string call, int code)
{
    // strerror_r (GNU form) is thread-safe; it may return a static string instead of filling the buffer.
    char buffer[256];
    char const* text = ::strerror_r(code, buffer, sizeof buffer);
    return SystemError { std::move(call), code, text };
}

void FileDescriptor::close()
{
    // The descriptor is released even when close reports EINTR, so it is never retried.
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

Result<std::size_t> FileDescriptor::read(std::span<char> buffer) const
{
    for (;;) {
        ssize_t count = ::read(m_fd, buffer.data(), buffer.size());
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            return SystemError::fromCall("read", errno);
    }
}

Status ChildProcess::kill()
{
    std::lock_guard lock(m_mutex);
    if (m_reaped)
        return SystemError::fromCall("kill", ESRCH);
    if (::kill(m_pid, SIGKILL) != 0)
        return SystemError::fromCall("kill", errno);
    return Done {};
}

Result<ExitStatus> ChildProcess::wait()
{
    // Wait without reaping and without the lock, so that kill() is never held up by a waiting
    // thread; the zombie keeps the process id ours until it is reaped below, under the lock.
    siginfo_t info {};
    int waited;
    do {
        waited = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT);
    } while (waited != 0 && errno == EINTR);
    int const waitError = waited == 0 ? 0 : errno;

    std::lock_guard lock(m_mutex);
    if (m_reaped)
        return *m_reaped;
    if (waitError != 0)
        return SystemError::fromCall("waitid", waitError);

    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(m_pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0)
        return SystemError::fromCall("waitpid", errno);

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
    FileDescriptor read;
    FileDescriptor write;
};

Result<Pipe> makePipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return SystemError::fromCall("pipe2", errno);
    return Pipe { FileDescriptor(fds[0]), FileDescriptor(fds[1]) };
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
    SpawnSetup(SpawnSetup const&) = delete;
    SpawnSetup& operator=(SpawnSetup const&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}

Result<SpawnedProcess> spawnProcess(SpawnOptions const& options)
{
    SpawnSetup setup;
    SpawnedProcess spawned;
    FileDescriptor childInput, childOutput, childError;

    if (options.streams == StandardStreams::Piped) {
        // Every pipe is close-on-exec; dup2 onto 0, 1 and 2 clears the flag for the child's copies only.
        auto input = makePipe();
        if (!input)
            return input.error();
        auto output = makePipe();
        if (!output)
            return output.error();
        auto error = makePipe();
        if (!error)
            return error.error();
        childInput = std::move(input.value().read);
        spawned.input = std::move(input.value().write);
        childOutput = std::move(output.value().write);
        spawned.output = std::move(output.value().read);
        childError = std::move(error.value().write);
        spawned.error = std::move(error.value().read);

        ::posix_spawn_file_actions_adddup2(&setup.actions, childInput.get(), 0);
        ::posix_spawn_file_actions_adddup2(&setup.actions, childOutput.get(), 1);
        ::posix_spawn_file_actions_adddup2(&setup.actions, childError.get(), 2);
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
    ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.reserve(options.arguments.size() + 2);
    argv.push_back(const_cast<char*>(options.executable.c_str()));
    for (auto const& argument : options.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int result = ::posix_spawn(&pid, options.executable.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (result != 0)
        return SystemError::fromCall("posix_spawn", result);

    // The child's ends close here, so the parent sees end of stream once the child (and anything
    // that inherited its streams) is gone.
    spawned.process = std::make_shared<ChildProcess>(pid);
    return spawned;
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
            return SystemError::fromCall("readlink", errno);
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return executablePathFromLink(std::move(path));
        }
        path.resize(path.size() * 2);
    }
}

}

namespace vellumcord::platform {

Status writeStandardError(std::string_view bytes)
{
    static std::mutex serialised;
    std::lock_guard lock(serialised);
    while (!bytes.empty()) {
        ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return SystemError::fromCall("write", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return Done {};
}

}
