#pragma once

// Which files an agent may hand to a page: only files inside the active project's linked files and
// folders, as the operator's cockpit announced them ("projectScope"). A path must be absolute (no
// "~", nothing relative, no ".."); it is judged after its symbolic links are resolved, so a link
// inside a linked folder that points out of it is outside; only regular files go; a linked file
// allows exactly that file, a linked folder everything below it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

// The linked files and folders of the operator's active project, as the cockpit sent them.
struct ProjectScope {
    std::vector<std::string> paths;
};

// At most this many files in one upload.
inline constexpr size_t kMaxUploadFiles = 16;

// The file `path` names, resolved, when the scope allows it; else why not, in one line
// ("“/etc/passwd” is outside the project's linked files and folders").
std::expected<std::filesystem::path, std::string> checkUploadPath(const ProjectScope& scope, std::string_view path);

// Every path of an upload checked; the first refusal is the answer.
std::expected<std::vector<std::filesystem::path>, std::string> checkUploadPaths(
    const ProjectScope& scope, const std::vector<std::string>& paths);

} // namespace vellumcord
