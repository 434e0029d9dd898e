// Signatures made by Debian's minisign, checked by the updater's libsodium verification.

#include "support.hpp"
#include "updater/minisign.hpp"
#include "vellumcord/build_config.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace vellumcord::updater {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::string packageBytes()
{
    std::string bytes;
    for (int i = 0; i < 100000; ++i)
        bytes += static_cast<char>((i * 7919) % 251);
    return bytes;
}

// Flips one base64 character of the given line of a signature text into another valid one.
std::string flipInLine(std::string text, int lineIndex, std::size_t column)
{
    std::size_t start = 0;
    for (int i = 0; i < lineIndex; ++i)
        start = text.find('\n', start) + 1;
    char& c = text[start + column];
    c = c == 'A' ? 'B' : 'A';
    return text;
}

std::string base64Of(const std::string& text)
{
    return encodeBase64(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

TEST(UpdatePublicKey, TheConfiguredKeyIsTheDevKeyFile)
{
    ASSERT_EQ(config::updatePublicKey.size(), 152u);
    auto configured = decodeUpdatePublicKey(config::updatePublicKey);
    ASSERT_TRUE(configured) << configured.error().message;
    auto file = parsePublicKey(readFile(devPublicKey()));
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(configured.value().key, file.value().key);
    EXPECT_EQ(keyIdText(configured.value().keyId), "2FEA65F89EB04997");
}

TEST(UpdatePublicKey, RefusesWhatIsNotAKey)
{
    for (const std::string& bad :
        std::vector<std::string> { "not base64 at all!", base64Of("untrusted comment: x\nAAAA\n"), base64Of("") }) {
        auto key = decodeUpdatePublicKey(bad);
        EXPECT_FALSE(key) << bad;
    }
}

struct SignatureCase {
    std::string name;
    // Makes the base64 manifest signature and the bytes it is checked against.
    std::function<std::pair<std::string, std::string>(const fs::path& folder)> make;
    std::string expectedError; // empty: accepted
};

void PrintTo(const SignatureCase& c, std::ostream* out)
{
    *out << c.name;
}

class Signatures : public ::testing::TestWithParam<SignatureCase> { };

std::pair<std::string, std::string> signedBy(const fs::path& folder, const fs::path& key, bool legacy)
{
    auto package = folder / "package.tar.gz";
    writeFile(package, packageBytes());
    return { base64Of(minisignSign(package, key, legacy)), packageBytes() };
}

TEST_P(Signatures, AcceptedOnlyWhenSound)
{
    ScratchFolder folder;
    auto [signatureBase64, content] = GetParam().make(folder.path());
    auto key = decodeUpdatePublicKey(config::updatePublicKey);
    ASSERT_TRUE(key);

    auto signature = decodeManifestSignature(signatureBase64);
    Status outcome = signature
        ? verifySignature(key.value(), signature.value(), std::span(reinterpret_cast<const unsigned char*>(content.data()), content.size()))
        : Status(fail(signature.error().message));
    if (GetParam().expectedError.empty()) {
        EXPECT_TRUE(outcome) << outcome.error().message;
        // The same through the file, as the updater checks a download.
        auto file = folder.path() / "checked";
        writeFile(file, content);
        auto fromFile = verifySignedFile(key.value(), signature.value(), file);
        EXPECT_TRUE(fromFile) << fromFile.error().message;
    } else {
        ASSERT_FALSE(outcome);
        EXPECT_NE(outcome.error().message.find(GetParam().expectedError), std::string::npos) << outcome.error().message;
    }
}

INSTANTIATE_TEST_SUITE_P(Minisign, Signatures,
    ::testing::Values(SignatureCase { "prehashed", [](const fs::path& f) { return signedBy(f, devSecretKey(), false); }, "" },
        SignatureCase { "legacy", [](const fs::path& f) { return signedBy(f, devSecretKey(), true); }, "" },
        SignatureCase {
            "wrong_key", [](const fs::path& f) { return signedBy(f, minisignGenerate(f).second, false); }, "signed with another key" },
        SignatureCase { "flipped_package_byte",
            [](const fs::path& f) {
                auto [signature, content] = signedBy(f, devSecretKey(), false);
                content[5000] ^= 0x01;
                return std::pair { signature, content };
            },
            "does not match the package" },
        SignatureCase { "flipped_package_byte_legacy",
            [](const fs::path& f) {
                auto [signature, content] = signedBy(f, devSecretKey(), true);
                content.back() ^= 0x80;
                return std::pair { signature, content };
            },
            "does not match the package" },
        SignatureCase { "flipped_signature_byte",
            [](const fs::path& f) {
                auto package = f / "package.tar.gz";
                writeFile(package, packageBytes());
                // Column 40 of the signature line lies inside the Ed25519 signature, past algorithm and key id.
                return std::pair { base64Of(flipInLine(minisignSign(package, devSecretKey()), 1, 40)), packageBytes() };
            },
            "does not match the package" },
        SignatureCase { "flipped_trusted_comment",
            [](const fs::path& f) {
                auto package = f / "package.tar.gz";
                writeFile(package, packageBytes());
                auto text = minisignSign(package, devSecretKey());
                auto at = text.find("timestamp:1700000000");
                text[at + 10] = '2';
                return std::pair { base64Of(text), packageBytes() };
            },
            "trusted comment does not verify" },
        SignatureCase { "truncated_signature",
            [](const fs::path& f) {
                auto package = f / "package.tar.gz";
                writeFile(package, packageBytes());
                auto text = minisignSign(package, devSecretKey());
                return std::pair { base64Of(text.substr(0, text.size() / 2)), packageBytes() };
            },
            "not a minisign signature" },
        SignatureCase { "garbage_base64",
            [](const fs::path&) {
                return std::pair<std::string, std::string> { "@@not*base64@@", packageBytes() };
            },
            "not valid base64" }),
    [](const auto& info) { return info.param.name; });

// A legacy signature covers the bytes themselves, so its check would hold the whole file: past the
// bound it is refused while reading, before the file is in memory.
TEST(LegacySignature, AFileLargerThanTheBoundIsRefused)
{
    ScratchFolder folder;
    auto key = decodeUpdatePublicKey(config::updatePublicKey);
    auto signature = decodeManifestSignature(signedBy(folder.path(), devSecretKey(), true).first);
    ASSERT_TRUE(key && signature);
    auto large = folder.path() / "large.tar.gz";
    writeFile(large, "");
    fs::resize_file(large, legacySignatureLimit + 1);
    auto outcome = verifySignedFile(key.value(), signature.value(), large);
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().message.find("too large for a legacy signature"), std::string::npos) << outcome.error().message;
}

}
}

namespace vellumcord::updater {
namespace {

// What our release tooling signs, Debian's minisign accepts; a wrong password is refused.
TEST(ReleaseSigning, MinisignAcceptsOurSignatures)
{
    ScratchFolder folder;
    auto package = folder.path() / "package.tar.gz";
    writeFile(package, packageBytes());
    // Made by minisign -G with the password "correct horse" (its scrypt takes a gigabyte, so once).
    const auto fixtures = fs::path(VELLUMCORD_SOURCE_DIR) / "shell/tests/fixtures/signing";
    auto encryptedPublic = fixtures / "encrypted.pub";
    auto encryptedSecret = fixtures / "encrypted.key";

    struct Case {
        fs::path secret, publicKey;
        std::optional<std::string> password;
    };
    for (const auto& c :
        { Case { devSecretKey(), devPublicKey(), std::nullopt }, Case { encryptedSecret, encryptedPublic, "correct horse" } }) {
        SCOPED_TRACE(c.secret.string());
        auto key = parseSecretKey(readFile(c.secret), c.password);
        ASSERT_TRUE(key) << key.error().message;
        auto signature = signFile(key.value(), package, "timestamp:1700000000\tfile:package.tar.gz\thashed");
        ASSERT_TRUE(signature) << signature.error().message;
        writeFile(folder.path() / "ours.minisig", signature.value());
        auto verify = "minisign -V -q -p '" + c.publicKey.string() + "' -m '" + package.string() + "' -x '"
            + (folder.path() / "ours.minisig").string() + "'";
        EXPECT_EQ(std::system(verify.c_str()), 0) << verify;

        // And the cockpit's own check agrees.
        auto publicKey = parsePublicKey(readFile(c.publicKey));
        auto parsed = parseSignature(signature.value());
        ASSERT_TRUE(publicKey && parsed);
        EXPECT_TRUE(verifySignedFile(publicKey.value(), parsed.value(), package));
    }

    EXPECT_FALSE(parseSecretKey(readFile(encryptedSecret), std::nullopt));
    // A damaged key (one byte of the seed changed) no longer derives its public half.
    auto text = readFile(devSecretKey());
    auto line = text.find('\n') + 1;
    auto damaged = text;
    damaged[line + 100] = damaged[line + 100] == 'A' ? 'B' : 'A';
    auto refused = parseSecretKey(damaged, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("damaged"), std::string::npos) << refused.error().message;
}

}
}
