/*
 * Passes the line to the platform layer and discards the result.
 */
#include "daemon/standard_error.hpp"

#include "platform/process.hpp"

namespace vellumcord {

void writeStandardError(std::string_view line)
{
    (void)platform::writeStandardError(line);
}

}
