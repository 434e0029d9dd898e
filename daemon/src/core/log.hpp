#pragma once

#include <string_view>

namespace vellumcord {

// Writes one "vellumcord-daemon: <text>" line to standard error in a single write, so lines from
// different threads never interleave. Nothing secret is ever passed here.
void logLine(std::string_view text);

} // namespace vellumcord
