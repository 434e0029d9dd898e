#pragma once

#include <cstdint>
#include <string>

namespace vellumcord {

// A random version 4 UUID in its 36-character text form. Session, approval, log entry and chat
// message ids are all UUIDs so that they stay unique across daemon restarts: the interface keeps
// its log and conversation when it reconnects to a new daemon.
std::string randomUuid();

// Milliseconds since 1970-01-01 UTC.
int64_t epochMillis();

} // namespace vellumcord
