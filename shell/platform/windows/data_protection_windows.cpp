// Data protection on Windows: DPAPI in the current user's scope (CryptProtectData without
// CRYPTPROTECT_LOCAL_MACHINE, never a prompt), the application identifier as the blob's entropy. A
// value is "v1:" + base64 of DPAPI's blob, the same outer form as on Linux.

#include "platform/data_protection.hpp"

// windows.h before the headers that build on it.
#include <windows.h>

#include <wincrypt.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace vellumcord::platform {

namespace {

constexpr char base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string toBase64(const unsigned char* bytes, std::size_t size)
{
    std::string text;
    text.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const unsigned long group
            = (static_cast<unsigned long>(bytes[i]) << 16) | (i + 1 < size ? bytes[i + 1] << 8 : 0) | (i + 2 < size ? bytes[i + 2] : 0);
        text.push_back(base64Digits[(group >> 18) & 63]);
        text.push_back(base64Digits[(group >> 12) & 63]);
        text.push_back(i + 1 < size ? base64Digits[(group >> 6) & 63] : '=');
        text.push_back(i + 2 < size ? base64Digits[group & 63] : '=');
    }
    return text;
}

// Strict, as libsodium's decoder on Linux: padded, no other characters, and the bits the padding
// leaves over are zero, so every blob has exactly one spelling.
std::optional<std::vector<unsigned char>> fromBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned long group = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            const char* digit = std::find(base64Digits, base64Digits + 64, c);
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                ++padding;
                group <<= 6;
                continue;
            }
            if (digit == base64Digits + 64 || padding > 0)
                return std::nullopt;
            group = (group << 6) | static_cast<unsigned long>(digit - base64Digits);
        }
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
            return std::nullopt;
        bytes.push_back(static_cast<unsigned char>(group >> 16));
        if (padding < 2)
            bytes.push_back(static_cast<unsigned char>(group >> 8));
        if (padding < 1)
            bytes.push_back(static_cast<unsigned char>(group));
    }
    return bytes;
}

// Whether `blob` is one whole DPAPI blob, nothing after it: DPAPI itself stops reading at its
// signature, so bytes added behind it would still open. The layout (version 1): the version, the
// provider's GUID, the master key's version and GUID and the flags; the description; the cipher's
// algorithm and key length; the salt; the HMAC key; the hash's algorithm and length; the HMAC;
// the data; the signature. Every variable part is a 32-bit length and its bytes.
bool isWholeBlob(const std::vector<unsigned char>& blob)
{
    std::size_t at = 0;
    auto skip = [&](std::size_t bytes) {
        if (bytes > blob.size() - at)
            return false;
        at += bytes;
        return true;
    };
    auto skipCounted = [&] {
        if (blob.size() - at < 4)
            return false;
        const std::size_t length = static_cast<std::size_t>(blob[at]) | static_cast<std::size_t>(blob[at + 1]) << 8
            | static_cast<std::size_t>(blob[at + 2]) << 16 | static_cast<std::size_t>(blob[at + 3]) << 24;
        at += 4;
        return skip(length);
    };
    return skip(4 + 16 + 4 + 16 + 4) && skipCounted() && skip(4 + 4) && skipCounted() && skipCounted() && skip(4 + 4) && skipCounted()
        && skipCounted() && skipCounted() && at == blob.size();
}

DATA_BLOB blobOf(std::string_view bytes)
{
    return DATA_BLOB { static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())) };
}

// Whether DPAPI refused the blob itself (changed, cut short, made with other entropy or under another
// user's master key): its own errors (NTE_*, the security facility's) and the invalid-data ones.
// Anything else (memory, the service that holds the master keys) is DPAPI failing, not the value.
bool refusesTheBlob(DWORD error)
{
    return error == ERROR_INVALID_DATA || error == ERROR_INVALID_PARAMETER || (error & 0xFFFF0000u) == 0x80090000u;
}

Result<std::string> unavailable(const char* call, DWORD error)
{
    return fail("Data protection is unavailable: " + Error::fromCall(call, static_cast<int>(error)).withCall());
}

}

// DPAPI keeps no state of ours: the user's master key lives in the user's profile.
class DataProtection::Backend {
public:
    explicit Backend(ProtectOptions options)
        : m_options(std::move(options))
    {
    }

    const ProtectOptions m_options;
};

ProtectOptions defaultProtectOptions(std::string_view applicationId)
{
    ProtectOptions options;
    options.applicationId = std::string(applicationId);
    options.useSecretService = false;
    return options;
}

DataProtection::DataProtection(ProtectOptions options)
    : m_backend(std::make_unique<Backend>(std::move(options)))
{
}

DataProtection::~DataProtection() = default;

Result<std::string> DataProtection::protect(std::string_view text)
{
    DATA_BLOB input = blobOf(text);
    DATA_BLOB entropy = blobOf(m_backend->m_options.applicationId);
    DATA_BLOB output {};
    if (!::CryptProtectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output))
        return unavailable("CryptProtectData", ::GetLastError());
    std::string value = std::string(protectedValuePrefix) + toBase64(output.pbData, output.cbData);
    ::LocalFree(output.pbData);
    return value;
}

Result<std::string> DataProtection::unprotect(std::string_view value)
{
    if (!value.starts_with(protectedValuePrefix))
        return fail(std::string(notProtectedError));
    auto blob = fromBase64(value.substr(protectedValuePrefix.size()));
    if (!blob || blob->empty())
        return fail(std::string(damagedValueError));
    if (!isWholeBlob(*blob))
        return fail(std::string(changedValueError));
    DATA_BLOB input { static_cast<DWORD>(blob->size()), blob->data() };
    DATA_BLOB entropy = blobOf(m_backend->m_options.applicationId);
    DATA_BLOB output {};
    if (!::CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
        const DWORD error = ::GetLastError();
        if (refusesTheBlob(error))
            return fail(std::string(changedValueError));
        return unavailable("CryptUnprotectData", error);
    }
    std::string text(reinterpret_cast<const char*>(output.pbData), output.cbData);
    ::SecureZeroMemory(output.pbData, output.cbData);
    ::LocalFree(output.pbData);
    return text;
}

std::optional<KeySource> DataProtection::keySource()
{
    return KeySource::UserProfile;
}

}
