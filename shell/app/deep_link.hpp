#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

// The start-up deep links: the arguments after the program path. Exactly one argument that parses
// as an absolute address with the scheme "vellumcord" becomes a list of one; anything else
// (no argument, more than one, another scheme, a file path, garbage) gives an empty list.
std::vector<std::string> startupDeepLinks(std::span<const char* const> argumentsAfterProgram);

}
