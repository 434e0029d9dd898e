#include "app/error_line.hpp"

#include <cerrno>
#include <mutex>
#include <string>
#include <unistd.h>

namespace vellumcord {

void writeErrorLine(std::string_view line)
{
    std::string text;
    text.reserve(line.size() + 1);
    for (char c : line)
        text += (c == '\n' || c == '\r') ? ' ' : c;
    text += '\n';

    // One write per line under a lock: a pipe keeps writes up to PIPE_BUF whole even between
    // processes, and the lock keeps longer lines from our own threads whole as well.
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

void writeCockpitLine(std::string_view message)
{
    std::string line = "[cockpit] ";
    line += message;
    writeErrorLine(line);
}

}
