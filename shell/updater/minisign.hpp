#pragma once

// minisign signatures, checked with libsodium: the prehashed form ("ED": Ed25519 over the
// BLAKE2b-512 hash of the file) and the legacy form ("Ed": Ed25519 over the file itself). Every
// signature also carries a trusted comment whose global signature is checked too.

#include "core/error.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord::updater {

using KeyId = std::array<unsigned char, 8>;

struct MinisignPublicKey {
    KeyId keyId {};
    std::array<unsigned char, 32> key {};
};

enum class SignatureAlgorithm {
    Prehashed, // "ED"
    Legacy,    // "Ed"
};

struct MinisignSignature {
    SignatureAlgorithm algorithm { SignatureAlgorithm::Prehashed };
    KeyId keyId {};
    std::array<unsigned char, 64> signature {};
    std::string trustedComment;
    std::array<unsigned char, 64> globalSignature {};
};

// Standard base64 (with padding), as minisign writes it. Nothing for anything else.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text);
std::string encodeBase64(std::span<const unsigned char> bytes);

// The key id as minisign prints it ("2FEA65F89EB04997").
std::string keyIdText(const KeyId& id);

// A public key file's text: an optional "untrusted comment:" line, then the base64 key line.
Result<MinisignPublicKey> parsePublicKey(std::string_view text);

// The configured `updatePublicKey`: base64 of a public key file's text.
Result<MinisignPublicKey> decodeUpdatePublicKey(std::string_view base64);

// A signature file's text: "untrusted comment:" line, signature line, "trusted comment:" line,
// global signature line.
Result<MinisignSignature> parseSignature(std::string_view text);

// The manifest's `signature`: base64 of a signature file's text.
Result<MinisignSignature> decodeManifestSignature(std::string_view base64);

// A secret key for signing releases (the tooling side; the cockpit only verifies).
struct MinisignSecretKey {
    KeyId keyId {};
    std::array<unsigned char, 64> key {};
};

// A secret key file's text. A key encrypted with a password (scrypt, as minisign -G makes it)
// needs `password`; a wrong one fails.
Result<MinisignSecretKey> parseSecretKey(std::string_view text, std::optional<std::string_view> password);

// Signs a file the way minisign -S does (prehashed), with the trusted comment given; returns the
// signature file's text.
Result<std::string> signFile(const MinisignSecretKey& key, const std::filesystem::path& file, const std::string& trustedComment);

// Checks a signature against a key and the signed bytes (or file). The key ids must match, the
// signature must cover the content and the global signature its trusted comment.
Status verifySignature(const MinisignPublicKey& key, const MinisignSignature& signature, std::span<const unsigned char> content);
Status verifySignedFile(const MinisignPublicKey& key, const MinisignSignature& signature, const std::filesystem::path& file);
// The same for an open file, read from its start; it is left at its end.
Status verifySignedFile(const MinisignPublicKey& key, const MinisignSignature& signature, std::FILE* file);

// A legacy signature covers the file itself, so checking it holds the whole file in memory: larger
// files are refused (minisign signs prehashed unless told otherwise).
inline constexpr std::uint64_t legacySignatureLimit = std::uint64_t { 64 } << 20;

// Checks only the key id and the global signature over the trusted comment: what the comment says
// may be relied on before the signed file is at hand.
Status verifyTrustedComment(const MinisignPublicKey& key, const MinisignSignature& signature);

// The value of one tab-separated "name:value" field of a trusted comment ("file" in
// "timestamp:1700000000\tfile:app.tar.gz\thashed"); nothing when the field is absent or repeated.
std::optional<std::string> trustedCommentField(std::string_view comment, std::string_view name);

}
