#pragma once

// "bridge.vouches_for": whether the shell vouches for a bridge address, that is whether the page
// may hand the operator's token to whoever answers there. The shell vouches only for
// "ws://127.0.0.1:<port>" on which every listening socket that could take the page's connection
// belongs to the daemon this cockpit started. Any other address — another host, "localhost", a
// name, "wss://" (the page decides about that itself) — is not vouched for.

#include "ipc/contract.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellumcord {

// The port of "ws://127.0.0.1:<port>[/path][?query]"; nothing for any other address (another
// scheme or host, a user part, no port or port 0).
std::optional<std::uint16_t> vouchablePort(std::string_view address);

// Answers whether every listener that could take a connection to 127.0.0.1:<port> is the
// daemon's; asked afresh on every call.
using DaemonOwnsPort = std::function<bool(std::uint16_t port)>;

// Declares "bridge.vouches_for" ({url}) → true or false; it runs on a worker (it reads /proc).
void declareBridgeTrust(OperationTable& operations, DaemonOwnsPort ownsPort);

// The proof of the operator key of the daemon this cockpit started, for a connection's session id
// and challenge; nothing while the cockpit holds no key.
using OperatorProver = std::function<std::optional<std::string>(std::string_view sessionId, std::string_view challenge)>;

// Declares "bridge.operator_proof" ({url, sessionId, challenge}) → the proof as lowercase hex, for
// an address "bridge.vouches_for" vouches for and for no other (asked afresh, on a worker), so the
// page can prove it is the operator without ever holding the key.
void declareOperatorProof(OperationTable& operations, DaemonOwnsPort ownsPort, OperatorProver prove);

}
