#include "core/native_handle.hpp"

#include <cerrno>
#include <unistd.h>

namespace vellumcord {

NativeHandle standardErrorHandle()
{
    return STDERR_FILENO;
}

bool writeAll(NativeHandle handle, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(handle, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}
