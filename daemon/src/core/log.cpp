#include "core/log.hpp"

#include <string>
#include <unistd.h>

namespace vellumcord {

void logLine(std::string_view text)
{
    std::string line = "vellumcord-daemon: ";
    line.append(text);
    line.push_back('\n');
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written <= 0)
            return; // The reader is gone (the cockpit died); there is nobody left to tell.
        data += written;
        left -= static_cast<size_t>(written);
    }
}

} // namespace vellumcord
