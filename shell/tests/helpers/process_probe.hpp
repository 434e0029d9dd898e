#pragma once

// What the supervisor's tests ask of the system about processes, on Linux and on Windows.

#include "platform/process.hpp"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vellumcord::testing_process {

inline platform::ProcessId currentProcessId()
{
#if defined(_WIN32)
    return ::GetCurrentProcessId();
#else
    return ::getpid();
#endif
}

// The operating system's own text for a file that is not there.
inline std::string fileNotFoundText()
{
#if defined(_WIN32)
    return Error::fromCall("", ERROR_FILE_NOT_FOUND).message;
#else
    return Error::fromCall("", ENOENT).message;
#endif
}

// Gone: ended and reaped (on Linux neither our child any more nor in /proc; on Windows ended,
// whether or not a handle still names it).
inline bool processIsGone(platform::ProcessId pid)
{
#if defined(_WIN32)
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process)
        return true;
    const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
#else
    errno = 0;
    const bool reapable = ::waitpid(pid, nullptr, WNOHANG) >= 0 || errno != ECHILD;
    return !reapable && !std::filesystem::exists("/proc/" + std::to_string(pid));
#endif
}

// A process that is not our child (the daemon's own child) ends within a few seconds. Reparented
// and killed on Linux, it may linger a moment before whoever adopted it reaps it.
inline bool endsSoon(platform::ProcessId pid)
{
    for (int attempt = 0; attempt < 300; ++attempt) {
#if defined(_WIN32)
        if (processIsGone(pid))
            return true;
#else
        std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
        std::string ignored, state;
        if (!(status >> ignored >> ignored >> state) || state == "Z" || state == "X")
            return true;
#endif
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}
