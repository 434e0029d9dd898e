#pragma once

#include <string_view>

namespace vellumcord {

// Writes one whole line (terminator included) to the cockpit's standard error. Lines written
// from different threads never interleave. A failure to write is ignored: there is nowhere
// else to report it.
void writeStandardError(std::string_view line);

}
