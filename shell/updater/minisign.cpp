#include "updater/minisign.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sodium.h>

namespace vellumcord::updater {

namespace {

void ensureSodium()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            std::abort();
    });
}

// The lines of a text, with "\r\n" endings accepted and a last line without terminator kept.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

constexpr std::string_view untrustedPrefix = "untrusted comment: ";
constexpr std::string_view trustedPrefix = "trusted comment: ";

}

std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text)
{
    ensureSodium();
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    char const* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    if (end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string encodeBase64(std::span<unsigned char const> bytes)
{
    ensureSodium();
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string keyIdText(KeyId const& id)
{
    // minisign prints the id as a little-endian 64-bit number.
    std::string out;
    char digits[3];
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        std::snprintf(digits, sizeof digits, "%02X", *it);
        out += digits;
    }
    return out;
}

Expected<MinisignPublicKey> parsePublicKey(std::string_view text)
{
    auto lines = splitLines(text);
    std::erase_if(lines, [](std::string_view line) { return line.empty() || startsWith(line, "untrusted comment:"); });
    if (lines.size() != 1)
        return fail("the update key is not a minisign public key");
    auto bytes = decodeBase64(lines.front());
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return fail("the update key is not a minisign public key");
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.keyId.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

Expected<MinisignPublicKey> decodeUpdatePublicKey(std::string_view base64)
{
    auto text = decodeBase64(base64);
    if (!text)
        return fail("the update key is not valid base64");
    return parsePublicKey(std::string_view(reinterpret_cast<char const*>(text->data()), text->size()));
}

Expected<MinisignSignature> parseSignature(std::string_view text)
{
    auto const notASignature = fail("the package signature is not a minisign signature");
    auto lines = splitLines(text);
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.size() != 4 || !startsWith(lines[0], "untrusted comment:") || !startsWith(lines[2], trustedPrefix))
        return notASignature;
    auto main = decodeBase64(lines[1]);
    auto global = decodeBase64(lines[3]);
    if (!main || main->size() != 74 || !global || global->size() != 64)
        return notASignature;

    MinisignSignature signature;
    if ((*main)[0] == 'E' && (*main)[1] == 'D')
        signature.algorithm = SignatureAlgorithm::Prehashed;
    else if ((*main)[0] == 'E' && (*main)[1] == 'd')
        signature.algorithm = SignatureAlgorithm::Legacy;
    else
        return fail("the package signature uses an unknown algorithm");
    std::copy_n(main->begin() + 2, 8, signature.keyId.begin());
    std::copy_n(main->begin() + 10, 64, signature.signature.begin());
    signature.trustedComment = std::string(lines[2].substr(trustedPrefix.size()));
    std::copy_n(global->begin(), 64, signature.globalSignature.begin());
    return signature;
}

Expected<MinisignSignature> decodeManifestSignature(std::string_view base64)
{
    auto text = decodeBase64(base64);
    if (!text)
        return fail("the package signature is not valid base64");
    return parseSignature(std::string_view(reinterpret_cast<char const*>(text->data()), text->size()));
}

namespace {

Status verifyDigest(MinisignPublicKey const& key, MinisignSignature const& signature, std::span<unsigned char const> signedBytes)
{
    if (signature.keyId != key.keyId)
        return fail("the package was signed with another key (" + keyIdText(signature.keyId) + ", expected " + keyIdText(key.keyId) + ")");
    if (crypto_sign_verify_detached(signature.signature.data(), signedBytes.data(), signedBytes.size(), key.key.data()) != 0)
        return fail("the package signature does not match the package");
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    if (crypto_sign_verify_detached(signature.globalSignature.data(), global.data(), global.size(), key.key.data()) != 0)
        return fail("the package signature's trusted comment does not verify");
    return Done {};
}

}

Status verifySignature(MinisignPublicKey const& key, MinisignSignature const& signature, std::span<unsigned char const> content)
{
    ensureSodium();
    if (signature.algorithm == SignatureAlgorithm::Legacy)
        return verifyDigest(key, signature, content);
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash {};
    crypto_generichash(hash.data(), hash.size(), content.data(), content.size(), nullptr, 0);
    return verifyDigest(key, signature, hash);
}

Status verifySignedFile(MinisignPublicKey const& key, MinisignSignature const& signature, std::filesystem::path const& file)
{
    ensureSodium();
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail("the downloaded package cannot be read");
    std::vector<char> buffer(1 << 16);
    if (signature.algorithm == SignatureAlgorithm::Legacy) {
        std::vector<unsigned char> content;
        while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0)
            content.insert(content.end(), buffer.begin(), buffer.begin() + in.gcount());
        if (in.bad())
            return fail("the downloaded package cannot be read");
        return verifyDigest(key, signature, content);
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0)
        crypto_generichash_update(&state, reinterpret_cast<unsigned char const*>(buffer.data()), static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        return fail("the downloaded package cannot be read");
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash {};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return verifyDigest(key, signature, hash);
}

}
