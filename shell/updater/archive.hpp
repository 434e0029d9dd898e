#pragma once

// Unpacking an update package: a gzip-compressed ustar archive of the application folder.

#include "updater/expected.hpp"

#include <filesystem>

namespace vellumcord::updater {

// Unpacks `archive` into the existing, empty folder `destination`. Only folders and regular files
// are accepted, each inside the destination (no absolute names, no ".."); links and special files
// are refused. File modes keep the owner's bits and the read/execute bits for others. A damaged or
// cut archive fails; what was unpacked so far is left for the caller to remove.
Status unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& destination);

}
