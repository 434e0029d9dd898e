#pragma once

// Data protection for the page's stored records: texts protected so that only the current user, and
// only under the same application identifier, opens them again. This header is the whole interface;
// the implementations are linux/data_protection_linux.cpp (libsodium secret boxes under a per-user
// key kept in the Secret Service, or in a private key file when none answers) and
// windows/data_protection_windows.cpp (DPAPI in the current user's scope).

#include "core/error.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellumcord::platform {

struct ProtectOptions {
    // Values are kept apart per application identifier, so the dev and release flavors never open
    // each other's: on Linux each has its own key, on Windows it is DPAPI's entropy.
    std::string applicationId;
    // Linux only: the fallback key file (mode 0600, in a folder of mode 0700).
    std::filesystem::path keyFile;
    // Linux only: look for the key in the desktop's Secret Service first.
    bool useSecretService { true };
    // Linux only: a Secret Service that does not answer (or keeps its collection locked) this long
    // counts as none.
    std::chrono::milliseconds keyringTimeout { 10000 };
};

// The options the cockpit runs with for `applicationId`: on Linux the key file under the user's XDG
// data folder.
ProtectOptions defaultProtectOptions(std::string_view applicationId);

// Where the key that protects the values lives, once it was found.
enum class KeySource {
    SecretService, // Linux: the desktop's Secret Service (libsecret)
    KeyFile,       // Linux: a file readable only by the user, when no Secret Service answers
    UserProfile,   // Windows: DPAPI's master key in the user's profile
};

// Every protected value begins with this; the rest is base64 (with padding) of the backend's bytes.
inline constexpr std::string_view protectedValuePrefix = "v1:";

// Why a value is refused, the same on every backend.
inline constexpr std::string_view notProtectedError = "Not a protected value";
inline constexpr std::string_view damagedValueError = "The protected value is damaged";
inline constexpr std::string_view changedValueError = "The protected value cannot be read: it was changed, or protected under another key";

// Protects texts for the current user. A value changed by a single bit, protected under another
// application identifier or by another user, or not a protected value at all fails with one of the
// errors above and never yields text.
//
// The first call may block (D-Bus and files on Linux): never call on the main thread. Thread-safe.
class DataProtection {
public:
    explicit DataProtection(ProtectOptions options);
    DataProtection(const DataProtection&) = delete;
    DataProtection& operator=(const DataProtection&) = delete;
    ~DataProtection();

    Result<std::string> protect(std::string_view text);
    Result<std::string> unprotect(std::string_view value);

    // Where the key came from, once it was found.
    std::optional<KeySource> keySource();

private:
    class Backend;
    std::unique_ptr<Backend> m_backend;
};

}
