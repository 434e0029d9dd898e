#include "updater/minisign.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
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
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    if (end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string encodeBase64(std::span<const unsigned char> bytes)
{
    ensureSodium();
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string keyIdText(const KeyId& id)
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

Result<MinisignPublicKey> parsePublicKey(std::string_view text)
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

Result<MinisignPublicKey> decodeUpdatePublicKey(std::string_view base64)
{
    auto text = decodeBase64(base64);
    if (!text)
        return fail("the update key is not valid base64");
    return parsePublicKey(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Result<MinisignSignature> parseSignature(std::string_view text)
{
    const auto notASignature = fail("the package signature is not a minisign signature");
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

Result<MinisignSignature> decodeManifestSignature(std::string_view base64)
{
    auto text = decodeBase64(base64);
    if (!text)
        return fail("the package signature is not valid base64");
    return parseSignature(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

namespace {

Status checkKeyId(const MinisignPublicKey& key, const MinisignSignature& signature)
{
    if (signature.keyId != key.keyId)
        return fail("the package was signed with another key (" + keyIdText(signature.keyId) + ", expected " + keyIdText(key.keyId) + ")");
    return Done {};
}

Status checkGlobalSignature(const MinisignPublicKey& key, const MinisignSignature& signature)
{
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    if (crypto_sign_verify_detached(signature.globalSignature.data(), global.data(), global.size(), key.key.data()) != 0)
        return fail("the package signature's trusted comment does not verify");
    return Done {};
}

Status verifyDigest(const MinisignPublicKey& key, const MinisignSignature& signature, std::span<const unsigned char> signedBytes)
{
    if (auto known = checkKeyId(key, signature); !known)
        return known;
    if (crypto_sign_verify_detached(signature.signature.data(), signedBytes.data(), signedBytes.size(), key.key.data()) != 0)
        return fail("the package signature does not match the package");
    return checkGlobalSignature(key, signature);
}

const std::unexpected<Error> unreadable = fail("the downloaded package cannot be read");

}

Status verifyTrustedComment(const MinisignPublicKey& key, const MinisignSignature& signature)
{
    ensureSodium();
    if (auto known = checkKeyId(key, signature); !known)
        return known;
    return checkGlobalSignature(key, signature);
}

std::optional<std::string> trustedCommentField(std::string_view comment, std::string_view name)
{
    std::optional<std::string> found;
    while (true) {
        auto end = comment.find('\t');
        auto part = comment.substr(0, end);
        if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == ':') {
            if (found)
                return std::nullopt;
            found = std::string(part.substr(name.size() + 1));
        }
        if (end == std::string_view::npos)
            return found;
        comment.remove_prefix(end + 1);
    }
}

Status verifySignature(const MinisignPublicKey& key, const MinisignSignature& signature, std::span<const unsigned char> content)
{
    ensureSodium();
    if (signature.algorithm == SignatureAlgorithm::Legacy)
        return verifyDigest(key, signature, content);
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash {};
    crypto_generichash(hash.data(), hash.size(), content.data(), content.size(), nullptr, 0);
    return verifyDigest(key, signature, hash);
}

Status verifySignedFile(const MinisignPublicKey& key, const MinisignSignature& signature, const std::filesystem::path& file)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!in)
        return unreadable;
    return verifySignedFile(key, signature, in.get());
}

Status verifySignedFile(const MinisignPublicKey& key, const MinisignSignature& signature, std::FILE* file)
{
    ensureSodium();
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return unreadable;
    std::vector<unsigned char> buffer(1 << 16);
    if (signature.algorithm == SignatureAlgorithm::Legacy) {
        std::vector<unsigned char> content;
        while (auto got = std::fread(buffer.data(), 1, buffer.size(), file)) {
            if (content.size() + got > legacySignatureLimit)
                return fail("the package is larger than " + std::to_string(legacySignatureLimit >> 20)
                    + " MiB, too large for a legacy signature (it must be signed prehashed)");
            content.insert(content.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        }
        if (std::ferror(file))
            return unreadable;
        return verifyDigest(key, signature, content);
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    while (auto got = std::fread(buffer.data(), 1, buffer.size(), file))
        crypto_generichash_update(&state, buffer.data(), got);
    if (std::ferror(file))
        return unreadable;
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash {};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return verifyDigest(key, signature, hash);
}

namespace {

Result<std::array<unsigned char, crypto_generichash_BYTES_MAX>> hashFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail("cannot read " + file.string());
    std::vector<char> buffer(1 << 16);
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0)
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        return fail("cannot read " + file.string());
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash {};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

std::uint64_t littleEndian(const unsigned char* bytes)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

}

Result<MinisignSecretKey> parseSecretKey(std::string_view text, std::optional<std::string_view> password)
{
    ensureSodium();
    auto lines = splitLines(text);
    std::erase_if(lines, [](std::string_view line) { return line.empty() || startsWith(line, "untrusted comment:"); });
    auto bytes = lines.size() == 1 ? decodeBase64(lines.front()) : std::nullopt;
    // "Ed", kdf, "B2", salt[32], opslimit[8], memlimit[8], then key id[8], secret key[64], checksum[32].
    if (!bytes || bytes->size() != 158 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd' || (*bytes)[4] != 'B' || (*bytes)[5] != '2')
        return fail("not a minisign secret key");
    auto* data = bytes->data();
    std::array<unsigned char, 104> secret {};
    std::copy_n(data + 54, secret.size(), secret.begin());
    const bool encrypted = data[2] == 'S' && data[3] == 'c';
    if (encrypted) {
        if (!password)
            return fail("the secret key is encrypted; a password is needed");
        std::array<unsigned char, 104> stream {};
        if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password->data(), password->size(), data + 6,
                littleEndian(data + 38), static_cast<std::size_t>(littleEndian(data + 46)))
            != 0)
            return fail("not enough memory to decrypt the secret key");
        for (std::size_t i = 0; i < secret.size(); ++i)
            secret[i] ^= stream[i];
        sodium_memzero(stream.data(), stream.size());
    } else if (data[2] != 0 || data[3] != 0) {
        return fail("the secret key uses an unknown key derivation");
    }
    // The secret key is the seed followed by its public half: a key decrypted with a wrong password,
    // or a damaged one, does not derive its own public half. (The file's checksum is not relied
    // on: some tools leave it zero in keys without a password.)
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> derivedPublic {};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> derivedSecret {};
    crypto_sign_seed_keypair(derivedPublic.data(), derivedSecret.data(), secret.data() + 8);
    const bool consistent = sodium_memcmp(derivedPublic.data(), secret.data() + 8 + 32, derivedPublic.size()) == 0;
    sodium_memzero(derivedSecret.data(), derivedSecret.size());
    if (!consistent) {
        sodium_memzero(secret.data(), secret.size());
        return fail(encrypted ? "wrong password for the secret key" : "the secret key is damaged");
    }
    MinisignSecretKey key;
    std::copy_n(secret.begin(), 8, key.keyId.begin());
    std::copy_n(secret.begin() + 8, 64, key.key.begin());
    sodium_memzero(secret.data(), secret.size());
    return key;
}

Result<std::string> signFile(const MinisignSecretKey& key, const std::filesystem::path& file, const std::string& trustedComment)
{
    ensureSodium();
    if (trustedComment.find_first_of("\r\n") != std::string::npos)
        return fail("the trusted comment must be one line");
    auto hash = hashFile(file);
    if (!hash)
        return std::unexpected(hash.error());
    std::array<unsigned char, 74> main {};
    main[0] = 'E';
    main[1] = 'D';
    std::copy(key.keyId.begin(), key.keyId.end(), main.begin() + 2);
    crypto_sign_detached(main.data() + 10, nullptr, hash.value().data(), hash.value().size(), key.key.data());
    std::vector<unsigned char> global(main.begin() + 10, main.end());
    global.insert(global.end(), trustedComment.begin(), trustedComment.end());
    std::array<unsigned char, 64> globalSignature {};
    crypto_sign_detached(globalSignature.data(), nullptr, global.data(), global.size(), key.key.data());
    return "untrusted comment: signature from vellumcord-sign secret key\n" + encodeBase64(main) + "\n" + std::string(trustedPrefix)
        + trustedComment + "\n" + encodeBase64(globalSignature) + "\n";
}

}
