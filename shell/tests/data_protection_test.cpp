// Data protection on Linux: the value format, the key file (run with no session bus), and the Secret
// Service path with the move of a key file into it (run by with_keyring.sh: gnome-keyring on a
// private bus). What every backend does alike is data_protection_shared_test.cpp's table.

#include "platform/linux/data_protection_linux.hpp"
#include "platform/linux/key_stores.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <sys/stat.h>

using namespace vellumcord;
using namespace vellumcord::platform;
namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "vellumcord-protect-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// A fresh application identifier per use, so tests never find each other's keys in the keyring.
std::string uniqueApplication()
{
    static std::atomic<int> counter { 0 };
    return "com.vellumcord.test." + std::to_string(getpid()) + "." + std::to_string(counter++);
}

ProtectOptions optionsIn(const TempDir& dir, std::string application = uniqueApplication(), bool useSecretService = true)
{
    return { application, dir.path / "data" / application / "protect.key", useSecretService, std::chrono::milliseconds(20000) };
}

unsigned modeOf(const fs::path& path)
{
    struct stat info { };
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

std::string mustProtect(DataProtection& protection, std::string_view text)
{
    auto value = protection.protect(text);
    if (!value)
        throw std::runtime_error("protect failed: " + value.error().message);
    return value.value();
}

std::string mustUnprotect(DataProtection& protection, std::string_view value)
{
    auto text = protection.unprotect(value);
    if (!text)
        throw std::runtime_error("unprotect failed: " + text.error().message);
    return text.value();
}

// Re-encodes a value after changing its decoded bytes.
std::string alterBox(const std::string& value, const std::function<void(std::string&)>& change)
{
    const auto encoded = value.substr(3);
    std::string box(encoded.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(box.data()), box.size(), encoded.data(), encoded.size(), nullptr, &length, nullptr,
        sodium_base64_VARIANT_ORIGINAL);
    box.resize(length);
    change(box);
    std::string out(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(
        out.data(), out.size(), reinterpret_cast<const unsigned char*>(box.data()), box.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return "v1:" + out;
}

// The secret box's own layout (the rest is the shared table): a value too short to hold a nonce and
// a tag is damaged, and a bit flipped on either side of the nonce's and the tag's ends is refused.
TEST(DataProtection, AChangedOrForeignValueFailsAndNeverYieldsText)
{
    TempDir dir;
    DataProtection protection(optionsIn(dir));
    const auto value = mustProtect(protection, R"({"verifier":"v","state":"s"})");
    const std::size_t boxSize = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + 28;

    struct Case {
        std::string name;
        std::string value;
        std::string error;
    };
    const std::string changed = "The protected value cannot be read: it was changed, or protected under another key";
    const std::string damaged = "The protected value is damaged";
    std::vector<Case> cases {
        { "shorter than a nonce and a tag", alterBox(value, [](std::string& box) { box.resize(20); }), damaged },
    };
    for (std::size_t position : { std::size_t(0), std::size_t(23), std::size_t(24), std::size_t(39), std::size_t(40), boxSize - 1 }) {
        cases.push_back({ "bit flipped at " + std::to_string(position),
            alterBox(value, [position](std::string& box) { box[position] = static_cast<char>(box[position] ^ 1); }), changed });
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = protection.unprotect(c.value);
        ASSERT_FALSE(text.has_value()) << "yielded: " << text.value();
        EXPECT_EQ(text.error().message, c.error);
    }
    EXPECT_EQ(mustUnprotect(protection, value), R"({"verifier":"v","state":"s"})");
}

// Run with no session bus: the key lives in a file only the user can read, and later runs use it.
TEST(DataProtection, WithoutASecretServiceTheKeyLivesInAPrivateFile)
{
    TempDir dir;
    const auto options = optionsIn(dir);
    std::string value;
    {
        DataProtection first(options);
        value = mustProtect(first, "record");
        EXPECT_EQ(first.keySource(), KeySource::KeyFile);
    }
    ASSERT_TRUE(fs::is_regular_file(options.keyFile));
    EXPECT_EQ(modeOf(options.keyFile), 0600u);
    EXPECT_EQ(modeOf(options.keyFile.parent_path()), 0700u);

    chmod(options.keyFile.c_str(), 0644);
    DataProtection next(options);
    EXPECT_EQ(mustUnprotect(next, value), "record");
    EXPECT_EQ(modeOf(options.keyFile), 0600u) << "a key file others could read is made private again";
}

TEST(DataProtection, WithoutHomeThereIsNoKeyFileAndProtectionFailsClearly)
{
    // Run with no session bus: no Secret Service answers either.
    struct Environment {
        const char* name;
        std::optional<std::string> saved;
        explicit Environment(const char* n)
            : name(n)
        {
            if (const char* value = std::getenv(n))
                saved = value;
        }
        ~Environment()
        {
            if (saved)
                setenv(name, saved->c_str(), 1);
            else
                unsetenv(name);
        }
    } home("HOME"), data("XDG_DATA_HOME");
    const std::pair<const char*, const char*> cases[] = { { nullptr, nullptr }, { "", "relative/data" }, { "relative", nullptr } };
    for (const auto& [homeValue, dataValue] : cases) {
        homeValue ? setenv("HOME", homeValue, 1) : unsetenv("HOME");
        dataValue ? setenv("XDG_DATA_HOME", dataValue, 1) : unsetenv("XDG_DATA_HOME");
        const auto keyFile = defaultKeyFile("com.vellumcord.test.nohome");
        EXPECT_TRUE(keyFile.empty()) << keyFile;
        DataProtection protection({ uniqueApplication(), keyFile, true, std::chrono::milliseconds(2000) });
        auto value = protection.protect("record");
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error().message.find(noKeyFolderError), 0u) << value.error().message;
    }
    setenv("HOME", "/home/operator", 1);
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(defaultKeyFile("app"), fs::path("/home/operator/.local/share/app/protect.key"));
}

TEST(DataProtection, ADamagedKeyFileFailsAndIsLeftAlone)
{
    TempDir dir;
    const auto options = optionsIn(dir);
    fs::create_directories(options.keyFile.parent_path());
    FILE* file = fopen(options.keyFile.c_str(), "w");
    fputs("not a key\n", file);
    fclose(file);
    chmod(options.keyFile.c_str(), 0600);

    DataProtection protection(options);
    auto value = protection.protect("x");
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().message.find("The data protection key file " + options.keyFile.string() + " is damaged"), 0u)
        << value.error().message;
    EXPECT_EQ(fs::file_size(options.keyFile), 10u);
}

TEST(KeyFile, TwoFirstStartsSettleOnOneKey)
{
    TempDir dir;
    const KeyFile file { dir.path / "app" / "protect.key" };
    ProtectKey a {};
    ProtectKey b {};
    a.fill(1);
    b.fill(2);
    auto first = file.create(a);
    auto second = file.create(b);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(first.value(), a);
    EXPECT_EQ(second.value(), a);
    EXPECT_EQ(file.read().value(), a);
}

// The rest needs a Secret Service (with_keyring.sh).

TEST(SecretService, TheKeyLivesInTheSecretServiceAndNoFileIsWritten)
{
    TempDir dir;
    const auto options = optionsIn(dir);
    std::string value;
    {
        DataProtection first(options);
        value = mustProtect(first, "record");
        ASSERT_EQ(first.keySource(), KeySource::SecretService);
    }
    EXPECT_FALSE(fs::exists(options.keyFile));
    auto stored = SecretServiceKeys(options.applicationId, options.keyringTimeout).lookup(SecretServiceKeys::Role::Current);
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    ASSERT_TRUE(stored.value());
    EXPECT_EQ(decodeKeys(*stored.value())->size(), 1u);

    DataProtection next(options);
    EXPECT_EQ(mustUnprotect(next, value), "record");
}

TEST(SecretService, AKeyFileFoundLaterMovesIntoTheSecretService)
{
    TempDir dir;
    const auto application = uniqueApplication();
    std::string value;
    {
        DataProtection fileOnly(optionsIn(dir, application, false)); // as when no Secret Service answered
        value = mustProtect(fileOnly, "written while the keyring was away");
    }
    const auto options = optionsIn(dir, application);
    const auto fileKey = KeyFile { options.keyFile }.read().value();
    ASSERT_TRUE(fileKey);

    DataProtection protection(options);
    EXPECT_EQ(mustUnprotect(protection, value), "written while the keyring was away");
    EXPECT_EQ(protection.keySource(), KeySource::SecretService);
    EXPECT_FALSE(fs::exists(options.keyFile));
    auto stored = SecretServiceKeys(application, options.keyringTimeout).lookup(SecretServiceKeys::Role::Current);
    ASSERT_TRUE(stored.has_value() && stored.value());
    EXPECT_EQ(decodeKeys(*stored.value()), std::vector<ProtectKey> { *fileKey });
}

TEST(SecretService, AKeyFileBesideADifferentKeyStaysReadable)
{
    TempDir dir;
    const auto application = uniqueApplication();
    const auto options = optionsIn(dir, application);
    std::string underKeyring;
    {
        DataProtection first(options);
        underKeyring = mustProtect(first, "under the keyring's key");
    }
    std::string underFile;
    {
        DataProtection fileOnly(optionsIn(dir, application, false)); // the keyring was locked for a while
        underFile = mustProtect(fileOnly, "under the file's key");
    }
    ASSERT_TRUE(fs::exists(options.keyFile));

    DataProtection merged(options);
    EXPECT_EQ(mustUnprotect(merged, underKeyring), "under the keyring's key");
    EXPECT_EQ(mustUnprotect(merged, underFile), "under the file's key");
    EXPECT_FALSE(fs::exists(options.keyFile));

    // New values are sealed under the keyring's key; a later start still reads both kinds.
    DataProtection later(options);
    EXPECT_EQ(mustUnprotect(later, mustProtect(merged, "new")), "new");
    EXPECT_EQ(mustUnprotect(later, underFile), "under the file's key");
}

}
