// A stand-in daemon for the supervisor's tests, on Linux and on Windows. The first argument picks
// what it does:
//
//   write-stderr CHUNK...        writes each chunk to stderr with its own write(2), pausing between
//   write-stderr-hex HEX...      the same with each chunk given in hexadecimal (for bytes that are
//                                not UTF-8, which a Windows command line cannot carry)
//   write-stderr-long N TAIL     writes N times "a" and then TAIL to stderr with one write(2)
//   write-stdout-megabytes N [L] writes N MiB of L-byte lines (64 unless given) to stdout, then exits 0
//   write-stderr-megabytes N L   writes N MiB of L-byte lines to stderr, then exits 0
//   exit CODE                    exits with CODE at once
//   count-and-exit FILE CODE     appends "launched\n" to FILE, then exits with CODE
//   report-pid PID FILE          writes "gone\n" or "alive\n" to FILE: whether process PID still exists
//   hang                         writes "ready\n" to stderr, then sleeps until killed
//   wait-stdin                   reads stdin until end of input, then writes "stdin closed\n" to stderr
//   list-fds                     writes "fd <n>\n" to stderr for every open descriptor, in order
//   fork-and-hang FILE [escape]  starts a child that keeps stderr open (it writes one line to it);
//                                writes the child's pid to FILE, "ready\n" to stderr, then sleeps
//                                until killed. With "escape" (Linux) the child leaves the process
//                                group (setsid), so killing the group does not reach it.
//   crash                        writes a line, then dies of SIGSEGV (Linux)
//   fork-and-end FILE HOW        (Linux) starts a child in the process group that keeps stderr open
//                                (it writes one line to it), writes the child's pid to FILE once
//                                that line is written, then ends while the child lives on: with
//                                HOW "exit" it exits 0, with "crash" it dies of SIGSEGV
//   flood                        writes to stderr and stdout without end: long lines, lines ended
//                                only by "\r", and bytes that are not UTF-8
//   signal-handle VALUE          (Windows) sets the event whose handle value the parent gave, if
//                                that handle reached this process
//   read-inherited VAR NAME      reads to its end the descriptor or handle that the environment
//                                variable VAR names and writes "read <bytes>\n", then
//                                "NAME=<value>\n" of the variable NAME, to stderr; on Linux then
//                                also what list-fds writes
//   anything else                writes "arg <argument>\n" for every argument and "cwd <dir>\n" to stderr
//
// It is a test fixture, so it writes with plain system calls (POSIX, or Win32 on Windows, where
// the arguments are read from the wide command line as UTF-8) and keeps no state.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/native_handle.hpp"

#if defined(_WIN32)
#include <windows.h>

#include <shellapi.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

// Both streams are written with the shell's own writeAll: plain write(2) or WriteFile, no C runtime
// in between (no text mode on Windows).
using vellumcord::NativeHandle;
using vellumcord::standardErrorHandle;
using vellumcord::writeAll;

#if defined(_WIN32)

NativeHandle standardOutputHandle()
{
    return ::GetStdHandle(STD_OUTPUT_HANDLE);
}

void pause(long milliseconds)
{
    ::Sleep(static_cast<DWORD>(milliseconds));
}

[[noreturn]] void sleepUntilKilled()
{
    for (;;)
        ::Sleep(INFINITE);
}

std::string toUtf8(const wchar_t* wide)
{
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
    if (length > 1)
        ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    return text;
}

std::vector<std::string> utf8Arguments()
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(toUtf8(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

bool processIsGone(unsigned long pid)
{
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process)
        return true;
    const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

int waitForEndOfInput()
{
    char buffer[256];
    DWORD count = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) && count > 0) { }
    return 0;
}

std::string workingDirectory()
{
    wchar_t directory[MAX_PATH * 4];
    const DWORD length = ::GetCurrentDirectoryW(MAX_PATH * 4, directory);
    return length > 0 && length < MAX_PATH * 4 ? toUtf8(directory) : std::string();
}

// The same program as a child that inherits our standard error; its process id, or 0.
unsigned long startGrandchild()
{
    wchar_t self[MAX_PATH * 4];
    if (::GetModuleFileNameW(nullptr, self, MAX_PATH * 4) == 0)
        return 0;
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" grandchild";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started {};
    if (!::CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started))
        return 0;
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return started.dwProcessId;
}

#else

NativeHandle standardOutputHandle()
{
    return STDOUT_FILENO;
}

void pause(long milliseconds)
{
    timespec duration { milliseconds / 1000, (milliseconds % 1000) * 1000000L };
    while (::nanosleep(&duration, &duration) != 0 && errno == EINTR) { }
}

[[noreturn]] void sleepUntilKilled()
{
    for (;;)
        ::pause();
}

std::vector<std::string> utf8Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

bool processIsGone(long pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

int waitForEndOfInput()
{
    char buffer[256];
    for (;;) {
        ssize_t count = ::read(0, buffer, sizeof buffer);
        if (count == 0)
            return 0;
        if (count < 0 && errno != EINTR)
            return 1;
    }
}

std::string workingDirectory()
{
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

#endif

// Writes `bytes` to `file` (truncating it, or appending with mode "ab").
bool writeFile(const std::string& file, std::string_view bytes, const char* mode = "wb")
{
    std::FILE* out = std::fopen(file.c_str(), mode);
    if (!out)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

std::string fromHex(std::string_view hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

int writeMegabytes(NativeHandle handle, long megabytes, std::size_t lineLength)
{
    std::string line(lineLength - 1, 'x');
    line.push_back('\n');
    std::string block;
    while (block.size() + line.size() <= 64 * 1024)
        block += line;
    long long remaining = megabytes * 1024LL * 1024LL;
    while (remaining > 0) {
        std::size_t size = remaining < static_cast<long long>(block.size()) ? static_cast<std::size_t>(remaining) : block.size();
        if (!writeAll(handle, std::string_view(block).substr(0, size)))
            return 1;
        remaining -= static_cast<long long>(size);
    }
    return 0;
}

#if !defined(_WIN32)
// Writes "fd <n>\n" for every open descriptor, in order.
int listDescriptors(NativeHandle err)
{
    DIR* directory = ::opendir("/proc/self/fd");
    if (!directory)
        return 1;
    std::vector<int> fds;
    while (dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(directory))
            fds.push_back(fd);
    }
    ::closedir(directory);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds)
        writeAll(err, "fd " + std::to_string(fd) + "\n");
    return 0;
}
#endif

}

int main(int argc, char** argv)
{
#if defined(_WIN32)
    (void)argc, (void)argv;
    const std::vector<std::string> args = utf8Arguments();
#else
    const std::vector<std::string> args = utf8Arguments(argc, argv);
#endif
    const std::size_t count = args.size();
    const NativeHandle out = standardOutputHandle();
    const NativeHandle err = standardErrorHandle();
    std::string_view mode = count > 1 ? std::string_view(args[1]) : "";

    if (mode == "write-stderr" || mode == "write-stderr-hex") {
        for (std::size_t i = 2; i < count; ++i) {
            if (i > 2)
                pause(50);
            if (!writeAll(err, mode == "write-stderr" ? args[i] : fromHex(args[i])))
                return 1;
        }
        return 0;
    }
    if (mode == "write-stderr-long" && count == 4)
        return writeAll(err, std::string(static_cast<std::size_t>(std::atol(args[2].c_str())), 'a') + args[3]) ? 0 : 1;
    if (mode == "write-stdout-megabytes" && (count == 3 || count == 4))
        return writeMegabytes(out, std::atol(args[2].c_str()), count == 4 ? static_cast<std::size_t>(std::atol(args[3].c_str())) : 64);
    if (mode == "write-stderr-megabytes" && count == 4)
        return writeMegabytes(err, std::atol(args[2].c_str()), static_cast<std::size_t>(std::atol(args[3].c_str())));
    if (mode == "exit" && count == 3)
        return std::atoi(args[2].c_str());
    if (mode == "count-and-exit" && count == 4)
        return writeFile(args[2], "launched\n", "ab") ? std::atoi(args[3].c_str()) : 1;
    if (mode == "report-pid" && count == 4) {
        const bool gone = processIsGone(std::atol(args[2].c_str()));
        return writeFile(args[3], gone ? "gone\n" : "alive\n") ? 0 : 1;
    }
    if (mode == "hang") {
        writeAll(err, "ready\n");
        sleepUntilKilled();
    }
    if (mode == "wait-stdin") {
        if (waitForEndOfInput() != 0)
            return 1;
        writeAll(err, "stdin closed\n");
        return 0;
    }

    if (mode == "fork-and-hang" && (count == 3 || count == 4)) {
#if defined(_WIN32)
        if (count == 4)
            return 2;
        const unsigned long child = startGrandchild();
        if (child == 0)
            return 1;
#else
        const bool escape = count == 4 && args[3] == "escape";
        pid_t child = ::fork();
        if (child < 0)
            return 1;
        if (child == 0) {
            if (escape)
                ::setsid();
            // Quiet after one line: a write into a closed pipe would end it, which must not be
            // what ends it in the tests.
            writeAll(err, "grandchild still here\n");
            sleepUntilKilled();
        }
#endif
        // Through a temporary name, so the test never reads half of it.
        const std::string temporary = args[2] + ".tmp";
        if (!writeFile(temporary, std::to_string(child) + "\n") || std::rename(temporary.c_str(), args[2].c_str()) != 0)
            return 1;
        writeAll(err, "ready\n");
        sleepUntilKilled();
    }
#if defined(_WIN32)
    if (mode == "grandchild") {
        writeAll(err, "grandchild still here\n");
        sleepUntilKilled();
    }
    if (mode == "signal-handle" && count == 3) {
        // A handle value that did not reach us names nothing here (or something else, which is
        // no event, so setting it fails).
        ::SetEvent(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(args[2]))));
        return 0;
    }
#else
    if (mode == "crash") {
        writeAll(err, "about to crash\n");
        std::signal(SIGSEGV, SIG_DFL);
        ::raise(SIGSEGV);
        return 1;
    }
    if (mode == "fork-and-end" && count == 4) {
        // The child closes its end of `started` once its line is out, so the daemon never ends
        // before its child holds the stream.
        int started[2];
        if (::pipe(started) != 0)
            return 1;
        pid_t child = ::fork();
        if (child < 0)
            return 1;
        if (child == 0) {
            ::close(started[0]);
            writeAll(2, "grandchild still here\n");
            ::close(started[1]);
            sleepUntilKilled();
        }
        ::close(started[1]);
        char ignored;
        while (::read(started[0], &ignored, 1) < 0 && errno == EINTR) { }
        const std::string temporary = args[2] + ".tmp";
        if (!writeFile(temporary, std::to_string(child) + "\n") || std::rename(temporary.c_str(), args[2].c_str()) != 0)
            return 1;
        if (args[3] == "crash") {
            std::signal(SIGSEGV, SIG_DFL);
            ::raise(SIGSEGV);
        }
        return 0;
    }
#endif
    if (mode == "flood") {
        const std::string longLine = std::string(100 * 1024, 'L') + "\n";
        std::string progress;
        for (int i = 0; i < 2000; ++i)
            progress += "progress " + std::to_string(i % 100) + "%\r";
        const std::string invalid = "bad \xFF\xC0\xE2\x82 \xF4\x90\x80\x80 \xED\xA0\x80 end\n";
        for (;;) {
            if (!writeAll(err, longLine) || !writeAll(err, progress) || !writeAll(err, invalid) || !writeAll(out, longLine))
                return 1;
        }
    }

    if (mode == "read-inherited" && count == 4) {
        const char* named = std::getenv(args[2].c_str());
        const char* other = std::getenv(args[3].c_str());
        std::string bytes;
        if (named) {
            char buffer[256];
#if defined(_WIN32)
            const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(named)));
            DWORD got = 0;
            while (::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0)
                bytes.append(buffer, got);
            ::CloseHandle(handle);
#else
            const int fd = std::atoi(named);
            for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    break;
                bytes.append(buffer, static_cast<std::size_t>(got));
            }
#endif
        }
        writeAll(err, "read " + bytes + "\n");
        writeAll(err, args[3] + "=" + (other ? other : "(unset)") + "\n");
#if defined(_WIN32)
        return 0;
#else
        return listDescriptors(err);
#endif
    }

#if !defined(_WIN32)
    if (mode == "list-fds")
        return listDescriptors(err);
#endif

    for (std::size_t i = 1; i < count; ++i)
        writeAll(err, "arg " + args[i] + "\n");
    writeAll(err, "cwd " + workingDirectory() + "\n");
    return 0;
}
