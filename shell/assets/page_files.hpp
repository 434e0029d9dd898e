#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellumcord {

// One compiled-in page file: its path (beginning with "/") and its Brotli-compressed bytes.
struct PageFile {
    std::string_view path;
    const unsigned char* compressed;
    std::size_t compressedSize;
};

// A table of page files, sorted by path (the embedding tool writes it sorted).
using PageTable = std::span<const PageFile>;

// The table compiled into the cockpit (generated from ui/dist at build time).
PageTable compiledPageFiles();

// The file served for a request path: the path unchanged, then with ".html" appended, then
// followed by "/index.html", finally "/index.html" itself. Nullptr only when the table has no
// index either.
const PageFile* findPageFile(PageTable table, std::string_view requestPath);

// The decompressed bytes of a file, or nothing when its data is not valid Brotli.
std::optional<std::string> decompressPageFile(const PageFile& file);

// The content type served for a path, from its extension.
std::string_view contentTypeFor(std::string_view path);

}
