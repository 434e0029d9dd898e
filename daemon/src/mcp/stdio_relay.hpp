#pragma once

// `vellumcord-daemon --mcp-stdio`: for agents that start their MCP servers as commands. Relays
// newline-delimited JSON-RPC between standard input and output and the running daemon's MCP
// endpoint on 127.0.0.1; it owns no devices. Its standard output carries protocol messages only.

#include <cstdint>

namespace vellumcord {

// Runs until standard input ends, then ends its session (DELETE) and returns the exit code.
int runStdioRelay(uint16_t port);

} // namespace vellumcord
