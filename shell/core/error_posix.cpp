#include "core/error.hpp"

#include <cstring>

namespace vellumcord {

Error Error::fromCall(std::string call, int code)
{
    // strerror_r (GNU form) is thread-safe; it may return a static string instead of filling the buffer.
    char buffer[256];
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return Error { std::move(call), code, text };
}

}
