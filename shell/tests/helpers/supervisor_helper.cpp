// A stand-in daemon for the supervisor's tests. The first argument picks what it does:
//
//   write-stderr CHUNK...        writes each chunk to stderr with its own write(2), pausing between
//   write-stdout-megabytes N [L] writes N MiB of L-byte lines (64 unless given) to stdout, then exits 0
//   write-stderr-megabytes N L   writes N MiB of L-byte lines to stderr, then exits 0
//   exit CODE                    exits with CODE at once
//   count-and-exit FILE CODE     appends "launched\n" to FILE, then exits with CODE
//   report-pid PID FILE          writes "gone\n" or "alive\n" to FILE: whether process PID still exists
//   hang                         writes "ready\n" to stderr, then sleeps until killed
//   wait-stdin                   reads stdin until end of input, then writes "stdin closed\n" to stderr
//   list-fds                     writes "fd <n>\n" to stderr for every open descriptor, in order
//   fork-and-hang FILE [escape]  forks a child that keeps stderr open (it writes one line to it);
//                                writes the child's pid to FILE, "ready\n" to stderr, then sleeps
//                                until killed. With "escape" the child leaves the process group
//                                (setsid), so killing the group does not reach it.
//   crash                        writes a line, then dies of SIGSEGV
//   flood                        writes to stderr and stdout without end: long lines, lines ended
//                                only by "\r", and bytes that are not UTF-8
//   anything else                writes "arg <argument>\n" for every argument and "cwd <dir>\n" to stderr
//
// It is a test fixture, so it writes with plain POSIX calls and keeps no state.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void pause(long milliseconds)
{
    timespec duration { milliseconds / 1000, (milliseconds % 1000) * 1000000L };
    while (::nanosleep(&duration, &duration) != 0 && errno == EINTR) { }
}

int writeMegabytes(int fd, long megabytes, std::size_t lineLength)
{
    std::string line(lineLength - 1, 'x');
    line.push_back('\n');
    std::string block;
    while (block.size() + line.size() <= 64 * 1024)
        block += line;
    long long remaining = megabytes * 1024LL * 1024LL;
    while (remaining > 0) {
        std::size_t size = remaining < static_cast<long long>(block.size()) ? static_cast<std::size_t>(remaining) : block.size();
        if (!writeAll(fd, std::string_view(block).substr(0, size)))
            return 1;
        remaining -= static_cast<long long>(size);
    }
    return 0;
}

}

int main(int argc, char** argv)
{
    std::string_view mode = argc > 1 ? argv[1] : "";

    if (mode == "write-stderr") {
        for (int i = 2; i < argc; ++i) {
            if (i > 2)
                pause(50);
            if (!writeAll(2, argv[i]))
                return 1;
        }
        return 0;
    }
    if (mode == "write-stdout-megabytes" && (argc == 3 || argc == 4))
        return writeMegabytes(1, std::atol(argv[2]), argc == 4 ? static_cast<std::size_t>(std::atol(argv[3])) : 64);
    if (mode == "write-stderr-megabytes" && argc == 4)
        return writeMegabytes(2, std::atol(argv[2]), static_cast<std::size_t>(std::atol(argv[3])));
    if (mode == "exit" && argc == 3)
        return std::atoi(argv[2]);
    if (mode == "count-and-exit" && argc == 4) {
        int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0 || !writeAll(fd, "launched\n"))
            return 1;
        ::close(fd);
        return std::atoi(argv[3]);
    }
    if (mode == "report-pid" && argc == 4) {
        bool gone = ::kill(static_cast<pid_t>(std::atol(argv[2])), 0) != 0 && errno == ESRCH;
        int fd = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || !writeAll(fd, gone ? "gone\n" : "alive\n"))
            return 1;
        ::close(fd);
        return 0;
    }
    if (mode == "hang") {
        writeAll(2, "ready\n");
        for (;;)
            ::pause();
    }
    if (mode == "wait-stdin") {
        char buffer[256];
        for (;;) {
            ssize_t count = ::read(0, buffer, sizeof buffer);
            if (count == 0)
                break;
            if (count < 0 && errno != EINTR)
                return 1;
        }
        writeAll(2, "stdin closed\n");
        return 0;
    }

    if (mode == "fork-and-hang" && (argc == 3 || argc == 4)) {
        const bool escape = argc == 4 && std::string_view(argv[3]) == "escape";
        pid_t child = ::fork();
        if (child < 0)
            return 1;
        if (child == 0) {
            if (escape)
                ::setsid();
            // Quiet after one line: a write into a closed pipe would end it, which must not be
            // what ends it in the tests.
            writeAll(2, "grandchild still here\n");
            for (;;)
                ::pause();
        }
        const std::string pid = std::to_string(child) + "\n";
        const std::string temporary = std::string(argv[2]) + ".tmp";
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || !writeAll(fd, pid))
            return 1;
        ::close(fd);
        ::rename(temporary.c_str(), argv[2]);
        writeAll(2, "ready\n");
        for (;;)
            ::pause();
    }
    if (mode == "crash") {
        writeAll(2, "about to crash\n");
        std::signal(SIGSEGV, SIG_DFL);
        ::raise(SIGSEGV);
        return 1;
    }
    if (mode == "flood") {
        const std::string longLine = std::string(100 * 1024, 'L') + "\n";
        std::string progress;
        for (int i = 0; i < 2000; ++i)
            progress += "progress " + std::to_string(i % 100) + "%\r";
        const std::string invalid = "bad \xFF\xC0\xE2\x82 \xF4\x90\x80\x80 \xED\xA0\x80 end\n";
        for (;;) {
            if (!writeAll(2, longLine) || !writeAll(2, progress) || !writeAll(2, invalid) || !writeAll(1, longLine))
                return 1;
        }
    }

    if (mode == "list-fds") {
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
            writeAll(2, "fd " + std::to_string(fd) + "\n");
        return 0;
    }

    for (int i = 1; i < argc; ++i)
        writeAll(2, std::string("arg ") + argv[i] + "\n");
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd))
        writeAll(2, std::string("cwd ") + cwd + "\n");
    return 0;
}
