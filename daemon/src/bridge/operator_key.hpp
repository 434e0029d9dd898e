#pragma once

// The per-launch operator key: the cockpit that starts the daemon hands it 32 random bytes through
// an inherited pipe (VELLUMCORD_OPERATOR_KEY_FD names the descriptor), and only a client that
// proves it holds them may clear requests, change the mode, chat or hold the relay. The proof is
// lowercase hex of HMAC-SHA256(key, "vellumcord-operator-v1\n" + session id + "\n" + challenge),
// with a challenge fresh for every connection, so a proof seen once is worth nothing on another.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vellumcord {

inline constexpr std::string_view kOperatorKeyVariable = "VELLUMCORD_OPERATOR_KEY_FD";
inline constexpr std::size_t kOperatorKeyBytes = 32;

class OperatorKey {
public:
    explicit OperatorKey(const std::array<std::uint8_t, kOperatorKeyBytes>& bytes);
    ~OperatorKey();
    OperatorKey(const OperatorKey&) = default;
    OperatorKey& operator=(const OperatorKey&) = default;

    // The proof for one connection: 64 lowercase hex digits.
    std::string proof(std::string_view sessionId, std::string_view challenge) const;
    // Whether `offered` is that proof, compared in constant time.
    bool accepts(std::string_view sessionId, std::string_view challenge, std::string_view offered) const;

private:
    std::array<std::uint8_t, kOperatorKeyBytes> m_bytes;
};

// Reads the key from the descriptor VELLUMCORD_OPERATOR_KEY_FD names, closes that descriptor and
// takes the variable out of the environment. Nothing when the variable is unset or empty (a
// daemon started by hand); an error text when it is set but names no descriptor holding exactly
// 32 bytes. Call it before any thread starts: it edits the environment.
std::expected<std::optional<OperatorKey>, std::string> takeOperatorKey();

// A fresh challenge: 16 random bytes as 32 lowercase hex digits.
std::string operatorChallenge();

} // namespace vellumcord
