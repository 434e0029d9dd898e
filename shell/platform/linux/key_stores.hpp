#pragma once

#include "core/error.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellumcord::platform {

// A per-user secret-box key (libsodium's crypto_secretbox, XSalsa20-Poly1305).
using ProtectKey = std::array<unsigned char, 32>;

std::string encodeKeys(const std::vector<ProtectKey>& keys); // base64 keys separated by ','
std::optional<std::vector<ProtectKey>> decodeKeys(std::string_view text);

// The key file. Reading refuses anything but a regular file of the user's (a broader mode is
// tightened to 0600); writing never replaces an existing file, so two first starts agree on one key.
struct KeyFile {
    std::filesystem::path path;

    // Nothing when there is no file; an error when it exists but cannot be used.
    Result<std::optional<ProtectKey>> read() const;
    // Creates the file with `key`, or, when another process made it first, answers the key in it.
    Result<ProtectKey> create(const ProtectKey& key) const;
    bool remove() const;
};

// The Secret Service's items for one application: the current key and the list of earlier ones.
// Every call fails (with an error text) when no Secret Service answers within the timeout.
class SecretServiceKeys {
public:
    SecretServiceKeys(std::string applicationId, std::chrono::milliseconds timeout);

    enum class Role { Current, Previous };
    Result<std::optional<std::string>> lookup(Role role) const;
    Status store(Role role, const std::string& secret) const;

private:
    std::string m_applicationId;
    std::chrono::milliseconds m_timeout;
};

}
