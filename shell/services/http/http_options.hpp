#pragma once

// What HttpTransfers and each of its transfers share: the service's settings, a transfer's id and
// the completions its answers go to.

#include "core/error.hpp"
#include "services/http/http_request.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

struct HttpOptions {
    // Addresses the page may reach, first and after every redirect ("https://host[:port]/*").
    std::vector<std::string> allowedPatterns;
    // PEM certificates trusted beside the system's store (the dev stack's CA in the dev flavor).
    std::string extraCaPem;
    // Connecting, including the TLS handshake, must finish within this.
    std::chrono::milliseconds connectTimeout { 15000 };
    // A transfer that moves less than one byte a second for this long fails (whole seconds).
    std::chrono::seconds stallTimeout { 30 };
    // A response whose body nobody reads for this long is dropped, freeing its thread and buffer.
    std::chrono::seconds unreadBodyTimeout { 120 };
    int maxRedirects { 20 };
    std::size_t maxTransfers { 32 };
    // The transfer pauses while this much of the body waits to be read.
    std::size_t maxBufferedBytes { 1 << 20 };
    // The most one read hands out.
    std::size_t pieceBytes { 64 * 1024 };
};

using TransferId = std::uint64_t;
using HeadCompletion = std::function<void(Result<HttpResponseHead>)>;
// One read of a body: its next bytes (none at the end), and whether the body ends with them, so
// that a reader that got the last bytes need not ask once more to learn that nothing follows.
struct BodyPiece {
    std::string bytes;
    bool last { false };
};
using PieceCompletion = std::function<void(Result<BodyPiece>)>;

// What a cancelled transfer's pending and later calls fail with.
inline constexpr std::string_view requestCancelledText = "Request cancelled";

}
