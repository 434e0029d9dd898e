#pragma once

// JSON as the daemon writes it: members keep the order they were set in.

#include <nlohmann/json.hpp>

namespace vellumcord {

using Json = nlohmann::ordered_json;

} // namespace vellumcord
