#include "platform/linux/key_stores.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vellumcord::platform {

namespace {

std::string base64(const ProtectKey& key)
{
    std::string out(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<ProtectKey> keyFromBase64(std::string_view text)
{
    ProtectKey key {};
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0
        || length != key.size() || end != text.data() + text.size())
        return std::nullopt;
    return key;
}

std::string errnoText(const std::string& what, const std::filesystem::path& path)
{
    return what + " " + path.string() + ": " + std::strerror(errno);
}

struct Fd {
    int fd { -1 };
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Cancels a libsecret call that takes longer than the timeout (a Secret Service that hangs, or a
// prompt to unlock that nobody answers).
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds timeout)
        : m_cancellable(g_cancellable_new())
        , m_thread([this, timeout] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, timeout, [this] { return m_finished; }))
                g_cancellable_cancel(m_cancellable);
        })
    {
    }
    ~Deadline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
        g_object_unref(m_cancellable);
    }
    GCancellable* cancellable() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished { false };
    std::thread m_thread;
};

const SecretSchema* keySchema()
{
    const static SecretSchema schema {
        "com.vellumcord.cockpit.DataProtection",
        SECRET_SCHEMA_NONE,
        {
            { "application", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "role", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

const char* roleName(SecretServiceKeys::Role role)
{
    return role == SecretServiceKeys::Role::Current ? "current" : "previous";
}

std::string takeError(GError* error)
{
    std::string text = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return "Secret Service: " + text;
}

}

std::string encodeKeys(const std::vector<ProtectKey>& keys)
{
    std::string out;
    for (const auto& key : keys) {
        if (!out.empty())
            out += ',';
        out += base64(key);
    }
    return out;
}

std::optional<std::vector<ProtectKey>> decodeKeys(std::string_view text)
{
    std::vector<ProtectKey> keys;
    while (!text.empty()) {
        const auto comma = text.find(',');
        auto key = keyFromBase64(text.substr(0, comma));
        if (!key)
            return std::nullopt;
        keys.push_back(*key);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return keys;
}

Result<std::optional<ProtectKey>> KeyFile::read() const
{
    Fd file { open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) };
    if (file.fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        return fail(errnoText("Cannot open the data protection key file", path));
    }
    struct stat info { };
    if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())
        return fail("The data protection key file " + path.string() + " is not a file of this user");
    if ((info.st_mode & 077) != 0 && fchmod(file.fd, 0600) != 0)
        return fail(errnoText("Cannot make the data protection key file private:", path));
    char buffer[256];
    const auto length = ::read(file.fd, buffer, sizeof buffer);
    if (length < 0)
        return fail(errnoText("Cannot read the data protection key file", path));
    std::string_view text(buffer, static_cast<std::size_t>(length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    auto key = keyFromBase64(text);
    sodium_memzero(buffer, sizeof buffer);
    if (!key)
        return fail("The data protection key file " + path.string() + " is damaged");
    return *key;
}

Result<ProtectKey> KeyFile::create(const ProtectKey& key) const
{
    const auto folder = path.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail("Cannot create " + folder.string() + ": " + error.message());
    chmod(folder.c_str(), 0700);

    // Written under a private name, then linked into place: link() never replaces a file, so of two
    // processes starting at once exactly one key wins and both use it.
    auto temporary = path;
    temporary += ".new-" + std::to_string(getpid());
    unlink(temporary.c_str());
    {
        Fd file { open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) };
        if (file.fd < 0)
            return fail(errnoText("Cannot create the data protection key file", temporary));
        const auto text = base64(key) + "\n";
        if (write(file.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || fsync(file.fd) != 0) {
            unlink(temporary.c_str());
            return fail(errnoText("Cannot write the data protection key file", temporary));
        }
    }
    const bool linked = link(temporary.c_str(), path.c_str()) == 0;
    const int linkError = errno;
    unlink(temporary.c_str());
    if (linked)
        return key;
    if (linkError != EEXIST) {
        errno = linkError;
        return fail(errnoText("Cannot create the data protection key file", path));
    }
    auto existing = read();
    if (!existing)
        return std::unexpected(existing.error());
    if (!existing.value())
        return fail("The data protection key file " + path.string() + " vanished while it was made");
    return *existing.value();
}

bool KeyFile::remove() const
{
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

SecretServiceKeys::SecretServiceKeys(std::string applicationId, std::chrono::milliseconds timeout)
    : m_applicationId(std::move(applicationId))
    , m_timeout(timeout)
{
}

Result<std::optional<std::string>> SecretServiceKeys::lookup(Role role) const
{
    Deadline deadline(m_timeout);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(keySchema(), deadline.cancellable(), &error, "application", m_applicationId.c_str(), "role",
        roleName(role), static_cast<char*>(nullptr));
    if (error)
        return fail(takeError(error));
    if (!secret)
        return std::nullopt;
    std::string out(secret);
    secret_password_free(secret);
    return out;
}

Status SecretServiceKeys::store(Role role, const std::string& secret) const
{
    Deadline deadline(m_timeout);
    GError* error = nullptr;
    const auto label = "Vellumcord cockpit data protection (" + m_applicationId + ", " + roleName(role) + ")";
    const gboolean stored = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
        deadline.cancellable(), &error, "application", m_applicationId.c_str(), "role", roleName(role), static_cast<char*>(nullptr));
    if (!stored)
        return fail(takeError(error));
    return Done {};
}

}
