// Data protection through its one interface, the same table on every backend: on Linux libsodium's
// secret boxes under a key file (run with no session bus), on Windows DPAPI (run under Wine).

#include "platform/data_protection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace vellumcord {
namespace {

using platform::DataProtection;

constexpr std::string_view digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The bytes behind "v1:" (the tests' own base64, padded), to change them as an attacker would.
std::string bytesOf(std::string_view value)
{
    const auto text = value.substr(3);
    std::string bytes;
    unsigned long group = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=')
            break;
        group = (group << 6) | static_cast<unsigned long>(digits.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((group >> bits) & 0xFF));
        }
    }
    return bytes;
}

std::string valueOf(const std::string& bytes)
{
    std::string text = "v1:";
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned long group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        text.push_back(digits[(group >> 18) & 63]);
        text.push_back(digits[(group >> 12) & 63]);
        text.push_back(i + 1 < bytes.size() ? digits[(group >> 6) & 63] : '=');
        text.push_back(i + 2 < bytes.size() ? digits[group & 63] : '=');
    }
    return text;
}

// How many bytes at the front of a protected value the backend leaves unsigned, where a change may
// open to the very same text (never to another). None on Linux, whose secret box authenticates its
// nonce with the text. Windows signs everything from the master key's version on and checks the
// version and the provider before it; Wine's DPAPI signs only from its HMAC on (it reads neither the
// master key's GUID, nor the algorithms, nor the salt from the blob).
std::size_t unsignedFront([[maybe_unused]] const std::string& bytes)
{
#ifdef _WIN32
    if (!::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        return 0;
    // The version, the provider, the master key's version and GUID, the flags; the description; the
    // cipher's algorithm and key length; the salt; the HMAC key; the hash's algorithm and length.
    std::size_t at = 4 + 16 + 4 + 16 + 4;
    auto skipCounted = [&] {
        std::uint32_t length = 0;
        if (at + 4 <= bytes.size())
            std::memcpy(&length, bytes.data() + at, 4);
        at = std::min(at + 4 + length, bytes.size());
    };
    skipCounted();
    at += 8;
    skipCounted();
    skipCounted();
    return std::min(at + 8, bytes.size());
#else
    return 0;
#endif
}

// Every test works under fresh application identifiers, and on Linux in a folder of its own for the
// key files.
class ProtectionTable : public ::testing::Test {
protected:
#ifdef _WIN32
    platform::ProtectOptions options(const std::string& application)
    {
        platform::ProtectOptions options;
        options.applicationId = application;
        return options;
    }
#else
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vellumcord-protect-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_folder);
    }
    // The key file alone: the Secret Service's own path is tested on Linux by SecretService.*.
    platform::ProtectOptions options(const std::string& application)
    {
        return { application, m_folder / application / "protect.key", false, std::chrono::milliseconds(2000) };
    }
    std::filesystem::path m_folder;
#endif

    static std::string uniqueApplication()
    {
        static std::atomic<int> counter { 0 };
        return "com.vellumcord.test.table." + std::to_string(counter++);
    }

    static std::string mustProtect(DataProtection& protection, std::string_view text)
    {
        auto value = protection.protect(text);
        if (!value)
            throw std::runtime_error("protect failed: " + value.error().message);
        return value.value();
    }

    static std::string mustUnprotect(DataProtection& protection, std::string_view value)
    {
        auto text = protection.unprotect(value);
        if (!text)
            throw std::runtime_error("unprotect failed: " + text.error().message);
        return text.value();
    }
};

TEST_F(ProtectionTable, RoundTripsAnyText)
{
    DataProtection protection(options(uniqueApplication()));
    for (const auto& text : { std::string(), std::string(R"({"accessToken":"a.b.c","refreshToken":"","expiresAt":0,"user":null})"),
             std::string("Zoë ✓ 名前"), std::string(200000, 'x'), std::string("nul\0inside", 10) }) {
        SCOPED_TRACE(text.size());
        const auto value = mustProtect(protection, text);
        EXPECT_TRUE(value.starts_with("v1:"));
        EXPECT_EQ(value.find(text.empty() ? std::string("\x01") : text), std::string::npos);
        EXPECT_EQ(mustUnprotect(protection, value), text);
        EXPECT_NE(mustProtect(protection, text), value) << "every value has its own nonce";
    }
}

TEST_F(ProtectionTable, AValueOpensAfterARestartUnderTheSameApplicationOnly)
{
    const auto application = uniqueApplication();
    std::string value;
    {
        DataProtection first(options(application));
        value = mustProtect(first, "record");
    }
    DataProtection next(options(application));
    EXPECT_EQ(mustUnprotect(next, value), "record");
    EXPECT_TRUE(next.keySource());

    DataProtection other(options(uniqueApplication()));
    auto refused = other.unprotect(value);
    ASSERT_FALSE(refused.has_value()) << "yielded: " << refused.value();
    EXPECT_EQ(refused.error().message, platform::changedValueError);
}

TEST_F(ProtectionTable, AChangedOrForeignValueFailsAndNeverYieldsText)
{
    const std::string record = R"({"verifier":"v","state":"s"})";
    DataProtection protection(options(uniqueApplication()));
    DataProtection other(options(uniqueApplication())); // another application: another key
    const auto value = mustProtect(protection, record);
    const auto bytes = bytesOf(value);
    ASSERT_EQ(valueOf(bytes), value);

    struct Case {
        std::string name;
        std::string value;
        std::string_view error;
    };
    using platform::changedValueError, platform::damagedValueError, platform::notProtectedError;
    std::vector<Case> cases {
        { "plain JSON", R"({"verifier":"v"})", notProtectedError },
        { "another version", "v2:" + value.substr(3), notProtectedError },
        { "nothing at all", "", notProtectedError },
        { "not base64", "v1:!!!!", damagedValueError },
        { "nothing after the prefix", "v1:", damagedValueError },
        { "trailing bytes", value + "@", damagedValueError },
        { "a line break inside", value.substr(0, 8) + "\n" + value.substr(8), damagedValueError },
        { "under another key", mustProtect(other, record), changedValueError },
        { "last byte dropped", valueOf(bytes.substr(0, bytes.size() - 1)), changedValueError },
        { "byte appended", valueOf(bytes + "x"), changedValueError },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = protection.unprotect(c.value);
        ASSERT_FALSE(text.has_value()) << "yielded: " << text.value();
        EXPECT_EQ(text.error().message, c.error);
    }

    // Every bit of the first byte, and one bit of every other byte: headers, nonces, data and tags
    // alike. Where the backend signs, the value is refused; where it does not, it opens to the same
    // record or is refused, and never yields other text.
    const std::size_t unsignedBytes = unsignedFront(bytes);
    for (std::size_t position = 0; position < bytes.size(); ++position) {
        for (int bit = 0; bit < (position == 0 ? 8 : 1); ++bit) {
            SCOPED_TRACE("bit " + std::to_string(bit) + " flipped at " + std::to_string(position));
            std::string changed = bytes;
            changed[position] = static_cast<char>(changed[position] ^ (1 << bit));
            auto text = protection.unprotect(valueOf(changed));
            if (text.has_value()) {
                EXPECT_LT(position, unsignedBytes) << "yielded: " << text.value();
                EXPECT_EQ(text.value(), record);
            } else {
                EXPECT_EQ(text.error().message, changedValueError);
            }
        }
    }
    EXPECT_EQ(mustUnprotect(protection, value), record);
}

}
}
