#include "bridge/operator_key.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace vellumcord {

namespace {

constexpr std::string_view kProofContext = "vellumcord-operator-v1\n";

std::string lowercaseHex(const std::uint8_t* bytes, std::size_t count)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

} // namespace

OperatorKey::OperatorKey(const std::array<std::uint8_t, kOperatorKeyBytes>& bytes)
    : m_bytes(bytes)
{
}

OperatorKey::~OperatorKey()
{
    OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
}

std::string OperatorKey::proof(std::string_view sessionId, std::string_view challenge) const
{
    std::string message;
    message.reserve(kProofContext.size() + sessionId.size() + 1 + challenge.size());
    message.append(kProofContext).append(sessionId).append(1, '\n').append(challenge);
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!HMAC(EVP_sha256(), m_bytes.data(), static_cast<int>(m_bytes.size()), reinterpret_cast<const unsigned char*>(message.data()),
            message.size(), digest, &length))
        throw std::runtime_error("HMAC-SHA256 failed");
    return lowercaseHex(digest, length);
}

bool OperatorKey::accepts(std::string_view sessionId, std::string_view challenge, std::string_view offered) const
{
    const std::string expected = proof(sessionId, challenge);
    // The length of a proof is no secret; its digits are compared without an early exit.
    return offered.size() == expected.size() && CRYPTO_memcmp(offered.data(), expected.data(), expected.size()) == 0;
}

std::expected<std::optional<OperatorKey>, std::string> takeOperatorKey()
{
    const std::string variable(kOperatorKeyVariable);
    const char* named = std::getenv(variable.c_str());
    if (!named || !*named)
        return std::optional<OperatorKey> {};
    const std::string text(named);
    ::unsetenv(variable.c_str());

    int fd = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (error != std::errc() || end != text.data() + text.size() || fd < 3)
        return std::unexpected(variable + " must name an open descriptor above 2, not '" + text + "'");

    std::array<std::uint8_t, kOperatorKeyBytes> bytes {};
    std::size_t filled = 0;
    bool tooLong = false;
    int failure = 0;
    for (;;) {
        std::uint8_t extra = 0;
        std::uint8_t* target = filled < bytes.size() ? bytes.data() + filled : &extra;
        const std::size_t room = filled < bytes.size() ? bytes.size() - filled : 1;
        const ssize_t count = ::read(fd, target, room);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            failure = errno;
            break;
        }
        if (count == 0)
            break;
        if (filled >= bytes.size()) {
            tooLong = true;
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    ::close(fd);
    OperatorKey key(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (failure)
        return std::unexpected("reading the operator key from descriptor " + text + " failed: " + std::strerror(failure));
    if (tooLong || filled != kOperatorKeyBytes)
        return std::unexpected("the operator key on descriptor " + text + " must be exactly 32 bytes");
    return std::optional<OperatorKey>(std::move(key));
}

std::string operatorChallenge()
{
    std::uint8_t bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no random bytes for an operator challenge");
    return lowercaseHex(bytes, sizeof bytes);
}

} // namespace vellumcord
