#include "services/operator_key.hpp"

#include <sodium.h>

#include <stdexcept>

namespace vellumcord {

namespace {

constexpr std::string_view proofContext = "vellumcord-operator-v1\n";

void update(crypto_auth_hmacsha256_state& state, std::string_view text)
{
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}

std::unique_ptr<OperatorKey> OperatorKey::generate()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    std::array<std::uint8_t, size> bytes;
    randombytes_buf(bytes.data(), bytes.size());
    auto key = std::make_unique<OperatorKey>(bytes);
    sodium_memzero(bytes.data(), bytes.size());
    return key;
}

OperatorKey::OperatorKey(const std::array<std::uint8_t, size>& bytes)
    : m_bytes(bytes)
{
}

OperatorKey::~OperatorKey()
{
    sodium_memzero(m_bytes.data(), m_bytes.size());
}

std::string OperatorKey::proof(std::string_view sessionId, std::string_view challenge) const
{
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, m_bytes.data(), m_bytes.size());
    update(state, proofContext);
    update(state, sessionId);
    update(state, "\n");
    update(state, challenge);
    unsigned char digest[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&state, digest);
    sodium_memzero(&state, sizeof state);
    char hex[crypto_auth_hmacsha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, crypto_auth_hmacsha256_BYTES * 2);
}

}
