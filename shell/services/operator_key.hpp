#pragma once

// The operator key of one launch of the daemon: 32 random bytes the cockpit hands its daemon on an
// inherited pipe and keeps for itself, so that its page can prove to that daemon that it is the
// operator without ever holding the key. The proof for a connection is lowercase hex of
// HMAC-SHA256(key, "vellumcord-operator-v1\n" + session id + "\n" + challenge).

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vellumcord {

class OperatorKey {
public:
    static constexpr std::size_t size = 32;

    // A fresh key from the system's secure random source (libsodium).
    static std::unique_ptr<OperatorKey> generate();
    explicit OperatorKey(const std::array<std::uint8_t, size>& bytes);
    ~OperatorKey();
    OperatorKey(const OperatorKey&) = delete;
    OperatorKey& operator=(const OperatorKey&) = delete;

    std::span<const std::uint8_t> bytes() const { return m_bytes; }
    std::string proof(std::string_view sessionId, std::string_view challenge) const;

private:
    std::array<std::uint8_t, size> m_bytes;
};

}
