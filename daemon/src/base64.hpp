#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vellumcord {

// Standard Base64 (RFC 4648, with padding), as the interface puts it into a data URL.
std::string base64Encode(std::span<const uint8_t> bytes);

} // namespace vellumcord
