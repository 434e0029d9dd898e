#include "platform/linux/data_protection_linux.hpp"

#include "platform/linux/key_stores.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vellumcord::platform {

namespace {

using Role = SecretServiceKeys::Role;

constexpr auto nonceBytes = crypto_secretbox_NONCEBYTES;
constexpr auto macBytes = crypto_secretbox_MACBYTES;

ProtectKey randomKey()
{
    ProtectKey key;
    crypto_secretbox_keygen(key.data());
    return key;
}

// The keys kept in the Secret Service, after moving a key file's key into it. An error when the
// Secret Service does not answer, or refuses to store.
Result<std::vector<ProtectKey>> keysFromSecretService(const SecretServiceKeys& keyring, const KeyFile& file)
{
    auto current = keyring.lookup(Role::Current);
    if (!current)
        return std::unexpected(current.error());
    // A key file that cannot be read is left where it is for the operator; it holds no key to move.
    const auto read = file.read();
    const auto fileKey = read ? read.value() : std::nullopt;

    std::optional<std::vector<ProtectKey>> currentKeys;
    if (current.value())
        currentKeys = decodeKeys(*current.value());
    if (!currentKeys || currentKeys->size() != 1) {
        if (current.value())
            return fail("Secret Service: the data protection key there is damaged");
        // None there yet: the key file's key moves in, or a new key is made. Read back what was
        // stored, so two processes starting at once settle on one key.
        const auto key = fileKey.value_or(randomKey());
        if (auto stored = keyring.store(Role::Current, encodeKeys({ key })); !stored)
            return std::unexpected(stored.error());
        current = keyring.lookup(Role::Current);
        if (!current)
            return std::unexpected(current.error());
        currentKeys = current.value() ? decodeKeys(*current.value()) : std::nullopt;
        if (!currentKeys || currentKeys->size() != 1)
            return fail("Secret Service: the data protection key could not be stored");
    }

    std::vector<ProtectKey> keys { currentKeys->front() };
    auto previous = keyring.lookup(Role::Previous);
    if (!previous)
        return std::unexpected(previous.error());
    if (previous.value()) {
        if (auto earlier = decodeKeys(*previous.value()))
            keys.insert(keys.end(), earlier->begin(), earlier->end());
    }
    if (fileKey) {
        // A key file beside a different key in the Secret Service: keep its key as an earlier one, so
        // values stored under it stay readable, before the file goes.
        if (std::find(keys.begin(), keys.end(), *fileKey) == keys.end()) {
            std::vector<ProtectKey> earlier(keys.begin() + 1, keys.end());
            earlier.push_back(*fileKey);
            if (auto stored = keyring.store(Role::Previous, encodeKeys(earlier)); !stored)
                return std::unexpected(stored.error());
            keys.push_back(*fileKey);
        }
        file.remove();
    }
    return keys;
}

}

std::filesystem::path defaultKeyFile(std::string_view applicationId)
{
    std::filesystem::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        data = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        data = std::filesystem::path(home) / ".local" / "share";
    else
        // Nowhere private: a shared folder such as /tmp would let another account take the place
        // of the key file before us.
        return {};
    return data / std::string(applicationId) / "protect.key";
}

ProtectOptions defaultProtectOptions(std::string_view applicationId)
{
    ProtectOptions options;
    options.applicationId = std::string(applicationId);
    options.keyFile = defaultKeyFile(applicationId);
    return options;
}

std::string sealText(const ProtectKey& key, std::string_view text)
{
    std::string box(nonceBytes + macBytes + text.size(), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(bytes, nonceBytes);
    crypto_secretbox_easy(bytes + nonceBytes, reinterpret_cast<const unsigned char*>(text.data()), text.size(), bytes, key.data());
    std::string encoded(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), bytes, box.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(std::strlen(encoded.c_str()));
    return std::string(protectedValuePrefix) + encoded;
}

Result<std::string> openValue(const std::vector<ProtectKey>& keys, std::string_view value)
{
    if (!value.starts_with(protectedValuePrefix))
        return fail(std::string(notProtectedError));
    const auto encoded = value.substr(protectedValuePrefix.size());
    std::string box(encoded.size(), '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(box.data()), box.size(), encoded.data(), encoded.size(), nullptr, &length, &end,
            sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != encoded.data() + encoded.size() || length < nonceBytes + macBytes)
        return fail(std::string(damagedValueError));
    const auto* bytes = reinterpret_cast<const unsigned char*>(box.data());
    std::string text(length - nonceBytes - macBytes, '\0');
    for (const auto& key : keys) {
        if (crypto_secretbox_open_easy(
                reinterpret_cast<unsigned char*>(text.data()), bytes + nonceBytes, length - nonceBytes, bytes, key.data())
            == 0)
            return text;
    }
    return fail(std::string(changedValueError));
}

// The keys, found on first use and kept for the process's lifetime.
class DataProtection::Backend {
public:
    explicit Backend(ProtectOptions options)
        : m_options(std::move(options))
    {
    }

    Status ensureKeys();

    const ProtectOptions m_options;
    std::mutex m_mutex;
    std::vector<ProtectKey> m_keys; // the current key first, then earlier ones
    std::optional<KeySource> m_source;
};

Status DataProtection::Backend::ensureKeys()
{
    if (!m_keys.empty())
        return Done {};
    if (sodium_init() < 0)
        return fail("Data protection is unavailable: libsodium could not start");
    const KeyFile file { m_options.keyFile };
    std::string keyringError;
    if (m_options.useSecretService) {
        const SecretServiceKeys keyring(m_options.applicationId, m_options.keyringTimeout);
        auto keys = keysFromSecretService(keyring, file);
        if (keys) {
            m_keys = std::move(keys.value());
            m_source = KeySource::SecretService;
            return Done {};
        }
        keyringError = keys.error().message;
    }
    // No Secret Service (or it refused): the key file, made on first use.
    if (m_options.keyFile.empty())
        return fail(std::string(noKeyFolderError) + (keyringError.empty() ? "" : " (" + keyringError + ")"));
    auto existing = file.read();
    if (!existing)
        return std::unexpected(existing.error());
    auto key = existing.value() ? Result<ProtectKey>(*existing.value()) : file.create(randomKey());
    if (!key)
        return fail(key.error().message + (keyringError.empty() ? "" : " (" + keyringError + ")"));
    m_keys = { key.value() };
    m_source = KeySource::KeyFile;
    return Done {};
}

DataProtection::DataProtection(ProtectOptions options)
    : m_backend(std::make_unique<Backend>(std::move(options)))
{
}

DataProtection::~DataProtection() = default;

Result<std::string> DataProtection::protect(std::string_view text)
{
    std::lock_guard lock(m_backend->m_mutex);
    if (auto keys = m_backend->ensureKeys(); !keys)
        return std::unexpected(keys.error());
    return sealText(m_backend->m_keys.front(), text);
}

Result<std::string> DataProtection::unprotect(std::string_view value)
{
    std::lock_guard lock(m_backend->m_mutex);
    if (auto keys = m_backend->ensureKeys(); !keys)
        return std::unexpected(keys.error());
    return openValue(m_backend->m_keys, value);
}

std::optional<KeySource> DataProtection::keySource()
{
    std::lock_guard lock(m_backend->m_mutex);
    return m_backend->m_source;
}

}
