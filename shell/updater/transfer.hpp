#pragma once

// The updater's two transfers with libcurl: the manifest into memory, the package into a file.
// Both block the calling thread; the updater service runs them on a thread of their own.

#include "core/error.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vellumcord::updater {

struct TransferOptions {
    // PEM certificates to trust instead of the system's store (the dev flavor's own CA); empty for
    // the system store.
    std::string caPem;
    // Plain http is refused unless a test allows it for its loopback server.
    bool allowPlainHttp { false };
    // Asked while the transfer runs; true ends it ("cancelled"). The cockpit's shutdown uses it.
    std::function<bool()> cancelled {};
    // The largest package accepted, whether or not the server announces its length.
    std::uint64_t packageLimit { std::uint64_t { 1 } << 30 };
};

// What the package download reports, in order: once "started" with the announced size (nothing
// when the server gives none), then one "piece" per received block.
struct DownloadCallbacks {
    std::function<void(std::optional<std::uint64_t> contentLength)> started;
    std::function<void(std::uint64_t chunkLength)> piece;
};

// GETs a small text (at most `limit` bytes). A status outside 200-299 fails with it.
Result<std::string> fetchText(const std::string& url, const TransferOptions& options, std::size_t limit = 1 << 20);

// GETs `url` into the open `file` (written from where it stands, flushed at the end). A status
// outside 200-299, a connection that ends before the announced size, a body past the package
// limit, or a stall of a minute fails.
Status downloadFile(const std::string& url, std::FILE* file, const TransferOptions& options, const DownloadCallbacks& callbacks);

}
