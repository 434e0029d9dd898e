#include "assets/page_files.hpp"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <utility>

namespace vellumcord {

namespace {

const PageFile* findExact(PageTable table, std::string_view path)
{
    auto it = std::lower_bound(
        table.begin(), table.end(), path, [](const PageFile& file, std::string_view wanted) { return file.path < wanted; });
    if (it == table.end() || it->path != path)
        return nullptr;
    return &*it;
}

}

const PageFile* findPageFile(PageTable table, std::string_view requestPath)
{
    std::string path(requestPath);
    if (const auto* file = findExact(table, path))
        return file;
    if (const auto* file = findExact(table, path + ".html"))
        return file;
    std::string folder = path;
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    if (const auto* file = findExact(table, folder + "/index.html"))
        return file;
    return findExact(table, "/index.html");
}

std::optional<std::string> decompressPageFile(const PageFile& file)
{
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return std::nullopt;
    std::string out;
    std::size_t availableIn = file.compressedSize;
    const uint8_t* nextIn = file.compressed;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    std::array<uint8_t, 64 * 1024> buffer {};
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t availableOut = buffer.size();
        uint8_t* nextOut = buffer.data();
        result = BrotliDecoderDecompressStream(state, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - availableOut);
    }
    BrotliDecoderDestroyInstance(state);
    // A stream that ends early (NEEDS_MORE_INPUT) or has trailing bytes is as corrupt as one
    // that fails outright: serve nothing rather than a truncated script.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || availableIn != 0)
        return std::nullopt;
    return out;
}

std::string_view contentTypeFor(std::string_view path)
{
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        { ".html", "text/html; charset=utf-8" },
        { ".js", "text/javascript; charset=utf-8" },
        { ".mjs", "text/javascript; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".gif", "image/gif" },
        { ".webp", "image/webp" },
        { ".ico", "image/x-icon" },
        { ".woff2", "font/woff2" },
        { ".woff", "font/woff" },
        { ".ttf", "font/ttf" },
        { ".otf", "font/otf" },
        { ".txt", "text/plain; charset=utf-8" },
        { ".map", "application/json" },
        { ".wasm", "application/wasm" },
    };
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string extension(name.substr(dot));
        std::transform(extension.begin(), extension.end(), extension.begin(),
            [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        for (const auto& [suffix, type] : types) {
            if (extension == suffix)
                return type;
        }
    }
    return "application/octet-stream";
}

}
