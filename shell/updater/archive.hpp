#pragma once

// Unpacking an update package: a gzip-compressed ustar archive of the application folder.

#include "core/error.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace vellumcord::updater {

// What one package may hold: about ten times what a release holds today (four entries, some
// 20 MB), so that a small archive cannot fill the disk.
struct UnpackLimits {
    std::uint64_t entries { 64 };
    std::uint64_t bytes { std::uint64_t { 256 } << 20 };
};

// Unpacks `archive` into the existing, empty folder `destination`. Only folders and regular files
// are accepted, each inside the destination (no absolute names, no ".."); links and special files
// are refused. File modes keep the owner's bits and the read/execute bits for others. A damaged or
// cut archive, or one past the limits, fails; what was unpacked so far is left for the caller to
// remove.
Status unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& destination, UnpackLimits limits = {});
// The same from an open file, read from its start (the file stays open).
Status unpackArchive(std::FILE* archive, const std::filesystem::path& destination, UnpackLimits limits = {});

}
