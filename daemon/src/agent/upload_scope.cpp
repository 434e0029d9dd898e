/*
 * Decides whether a path an agent names may be uploaded, by comparing its real location on disk
 * with the real locations of the project's linked paths. The text of the path is checked first,
 * then the path is resolved, matched against the scope and tested for being a regular file. A list
 * is checked by running each path through the same check. Refusals come back as one-line messages,
 * not exceptions.
 */
#include "agent/upload_scope.hpp"

#include "core/text.hpp"

#include <system_error>

namespace vellumcord {

namespace fs = std::filesystem;

namespace {

std::string shown(std::string_view path)
{
    // The cut comes before the escaping, so the byte limit applies to the raw path and no escape
    // sequence is split.
    return inQuotes(escapedPageText(cutText(path, kPageTextBytes)));
}

// Whether `inner` is `outer` or lies below it, component by component (so "/a/bc" is not below
// "/a/b").
bool within(const fs::path& inner, const fs::path& outer)
{
    // Walks both paths in step: for "/a/b/c" in "/a/b" the outer path runs out first, which means
    // inside, while "/a" runs out at "b" and is refused. Equal paths count as inside.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end())
            break; // a trailing separator
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

} // namespace

std::expected<fs::path, std::string> checkUploadPath(const ProjectScope& scope, std::string_view path)
{
    if (path.empty())
        return std::unexpected(std::string("an empty path names no file"));
    if (path.front() == '~')
        return std::unexpected(shown(path) + " starts with “~”: give the file's absolute path");
    fs::path given(path);
    if (!given.is_absolute())
        return std::unexpected(shown(path) + " is not an absolute path");
    // Tested on the path as given, since resolving would fold ".." away. Whole components are
    // compared, so a name such as "a..b" passes.
    for (const auto& part : given) {
        if (part == "..")
            return std::unexpected(shown(path) + " holds “..”: give the file's own path");
    }
    std::error_code error;
    fs::path resolved = fs::canonical(given, error);
    if (error)
        return std::unexpected(shown(path) + " does not exist");

    bool inside = false;
    for (const auto& linked : scope.paths) {
        fs::path entry(linked);
        if (!entry.is_absolute())
            continue;
        std::error_code entryError;
        // Linked paths are resolved too, so that both sides of the comparison are free of symbolic
        // links.
        fs::path real = fs::canonical(entry, entryError);
        if (entryError)
            continue; // a linked path that is gone allows nothing
        fs::file_status status = fs::status(real, entryError);
        if (entryError)
            continue;
        if (fs::is_directory(status) ? within(resolved, real) : resolved == real) {
            inside = true;
            break;
        }
    }
    if (!inside)
        return std::unexpected(shown(path) + " is outside the project's linked files and folders");
    fs::file_status status = fs::status(resolved, error);
    if (error || fs::is_directory(status))
        return std::unexpected(shown(path) + " is a folder, not a file");
    if (!fs::is_regular_file(status))
        return std::unexpected(shown(path) + " is not a regular file");
    // The resolved path is returned, not the one given, so the caller opens the location that was
    // judged.
    return resolved;
}

std::expected<std::vector<fs::path>, std::string> checkUploadPaths(const ProjectScope& scope, const std::vector<std::string>& paths)
{
    if (paths.empty())
        return std::unexpected(std::string("no file to upload"));
    if (paths.size() > kMaxUploadFiles)
        return std::unexpected("at most " + std::to_string(kMaxUploadFiles) + " files go in one upload");
    std::vector<fs::path> files;
    for (const auto& path : paths) {
        auto file = checkUploadPath(scope, path);
        if (!file)
            return std::unexpected(file.error());
        // Order and duplicates are kept, and a duplicate counts towards the limit.
        files.push_back(std::move(*file));
    }
    return files;
}

} // namespace vellumcord
