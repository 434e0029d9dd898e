#pragma once

#include <string_view>

namespace vellumcord {

// Writes one whole line (the text and a newline) to standard error with a single write, so lines
// from different threads never interleave. Newlines inside `line` are written as spaces: every
// event stays one line.
void writeErrorLine(std::string_view line);

// The shell's own lines: "[cockpit] " + message.
void writeCockpitLine(std::string_view message);

}
