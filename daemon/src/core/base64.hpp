#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

// Standard Base64 (RFC 4648, with padding), as the interface puts it into a data URL.
std::string base64Encode(std::span<const uint8_t> bytes);
// nullopt when the text is not Base64.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

} // namespace vellumcord
