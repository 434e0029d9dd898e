#pragma once

#include "services/outcome.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

// A per-user secret-box key (libsodium's crypto_secretbox, XSalsa20-Poly1305).
using ProtectKey = std::array<unsigned char, 32>;

// Where the current key lives.
enum class KeySource {
    SecretService, // the desktop's Secret Service (libsecret)
    KeyFile,       // a file readable only by the user, when no Secret Service answers
};

struct ProtectOptions {
    // Keys are kept per application identifier, so the dev and release flavors never share one.
    std::string applicationId;
    // The fallback key file (mode 0600, in a folder of mode 0700).
    std::filesystem::path keyFile;
    bool useSecretService { true };
    // A Secret Service that does not answer (or keeps its collection locked) this long counts as none.
    std::chrono::milliseconds keyringTimeout { 10000 };
};

// The key file's usual place: $XDG_DATA_HOME (else ~/.local/share) / <applicationId> / "protect.key".
// Empty when neither names an absolute folder: there is then no key file, never a shared one.
std::filesystem::path defaultKeyFile(std::string_view applicationId);

// Why protection fails without a Secret Service when there is no place for the key file.
inline constexpr std::string_view noKeyFolderError
    = "Data protection is unavailable: no Secret Service answers and neither HOME nor XDG_DATA_HOME names a folder for the key file";

// Protects texts for the current user. A protected value is "v1:" + base64(nonce + secret box);
// anything else, or a value changed by a single bit, fails with an error and never yields text.
//
// The key is found on first use: in the Secret Service when one answers, else in the key file. One
// key per user: a key file found while the Secret Service answers is moved into it (and a key file
// whose key differs from the Secret Service's is kept there as a previous key, so every value stored
// under it stays readable). Blocking (D-Bus, files): never call on the main thread. Thread-safe.
class DataProtection {
public:
    explicit DataProtection(ProtectOptions options);

    Outcome<std::string> protect(std::string_view text);
    Outcome<std::string> unprotect(std::string_view value);

    // Where the key came from, once it was found.
    std::optional<KeySource> keySource();

    static constexpr std::string_view prefix = "v1:";

private:
    std::optional<std::string> ensureKeys();

    const ProtectOptions m_options;
    std::mutex m_mutex;
    std::vector<ProtectKey> m_keys; // the current key first, then earlier ones
    std::optional<KeySource> m_source;
};

// The value format alone, for a given key.
std::string sealText(const ProtectKey& key, std::string_view text);
// Tries each key in turn.
Outcome<std::string> openValue(const std::vector<ProtectKey>& keys, std::string_view value);

}
