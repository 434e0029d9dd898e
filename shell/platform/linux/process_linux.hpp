#pragma once

// The Linux backend of platform/process.hpp, as far as its tests reach into it.

#include "platform/process.hpp"

#include <string>

namespace vellumcord::platform {

// The executable path named by the /proc/self/exe link text: the kernel appends " (deleted)" once
// the file has been replaced or removed, and that marker is not part of the path.
std::string executablePathFromLink(std::string link);

}
