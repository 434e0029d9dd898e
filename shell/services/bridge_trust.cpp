#include "services/bridge_trust.hpp"

#include "core/url.hpp"
#include "services/arguments.hpp"

#include <charconv>

namespace vellumcord {

std::optional<std::uint16_t> vouchablePort(std::string_view address)
{
    auto parsed = parseAbsoluteUrl(address);
    if (!parsed || !parsed->hasAuthority || parsed->hasUserinfo || !equalsIgnoringAsciiCase(parsed->scheme, "ws"))
        return std::nullopt;
    if (parsed->host != "127.0.0.1" || !parsed->port || parsed->port->empty() || parsed->port->size() > 5)
        return std::nullopt;
    unsigned port = 0;
    const auto& digits = *parsed->port;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

void declareBridgeTrust(OperationTable& operations, DaemonOwnsPort ownsPort)
{
    operations.declare({
        .service = "bridge",
        .name = "vouches_for",
        .runsOn = RunsOn::Worker,
        .scope = AddressScope::None,
        .run =
            [ownsPort = std::move(ownsPort)](Call call) {
                const auto url = textArgument(call, "url", EmptyText::Accepted, "bridge.vouches_for needs a text 'url'");
                if (!url)
                    return call.complete.fail(url.error());
                const auto port = vouchablePort(*url);
                call.complete.succeed(port.has_value() && ownsPort && ownsPort(*port));
            },
    });
}

namespace {

// A session id or a challenge: a short text. The daemon's are a UUID and 32 hex digits.
constexpr std::size_t longestProofInput = 256;

}

void declareOperatorProof(OperationTable& operations, DaemonOwnsPort ownsPort, OperatorProver prove)
{
    operations.declare({
        .service = "bridge",
        .name = "operator_proof",
        .runsOn = RunsOn::Worker,
        .scope = AddressScope::None,
        .run =
            [ownsPort = std::move(ownsPort), prove = std::move(prove)](Call call) {
                constexpr std::string_view operation = "bridge.operator_proof";
                const auto url = textArgument(call, "url", EmptyText::Accepted, "bridge.operator_proof needs a text 'url'");
                const auto sessionId = textArgument(call, "sessionId", operation);
                const auto challenge = textArgument(call, "challenge", operation);
                if (const Error* refusal = firstRefusal(url, sessionId, challenge))
                    return call.complete.fail(*refusal);
                if (sessionId->size() > longestProofInput || challenge->size() > longestProofInput)
                    return call.complete.fail("bridge.operator_proof: 'sessionId' and 'challenge' are at most 256 bytes");
                const auto port = vouchablePort(*url);
                if (!port || !ownsPort || !ownsPort(*port))
                    return call.complete.fail("bridge.operator_proof: the shell does not vouch for this bridge");
                auto proof = prove ? prove(*sessionId, *challenge) : std::nullopt;
                if (!proof)
                    return call.complete.fail("bridge.operator_proof: the cockpit holds no operator key");
                call.complete.succeed(std::move(*proof));
            },
    });
}

}
