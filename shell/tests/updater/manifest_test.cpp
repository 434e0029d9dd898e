#include "updater/manifest.hpp"

#include <gtest/gtest.h>

namespace vellumcord::updater {
namespace {

TEST(Version, SemanticOrder)
{
    struct Case {
        const char* lower;
        const char* higher;
    };
    for (auto [lower, higher] : std::initializer_list<Case> {
             { "0.1.9", "0.1.10" },
             { "0.1.10", "0.2.0" },
             { "0.9.99", "1.0.0" },
             { "1.0.0-alpha", "1.0.0" },
             { "1.0.0-alpha", "1.0.0-alpha.1" },
             { "1.0.0-alpha.1", "1.0.0-alpha.beta" },
             { "1.0.0-beta.2", "1.0.0-beta.11" },
             { "1.0.0-rc.1", "1.0.0" },
         }) {
        auto a = Version::parse(lower);
        auto b = Version::parse(higher);
        ASSERT_TRUE(a && b) << lower << " " << higher;
        EXPECT_LT(*a, *b) << lower << " < " << higher;
        EXPECT_GT(*b, *a) << higher << " > " << lower;
    }
    EXPECT_EQ(*Version::parse("0.1.9+build.7"), *Version::parse("0.1.9"));
}

TEST(Version, RefusesWhatIsNotAVersion)
{
    for (auto text : { "", "0.1", "0.1.9.1", "01.1.9", "0.1.x", "0.1.9-", "0.1.9-a..b", "-1.0.0", "0.1.9 " })
        EXPECT_FALSE(Version::parse(text)) << '"' << text << '"';
}

const constexpr char* entry = R"("linux-x86_64": { "url": "https://example.test/app.tar.gz", "signature": "c2ln" })";

TEST(Manifest, ReadsEveryMember)
{
    auto manifest = readManifest(std::string(R"({ "version": "v0.1.10", "notes": "Faster deck", "pub_date": "2026-12-16T10:00:00Z",
        "platforms": { "windows-x86_64": { "url": "x", "signature": "y" }, )")
        + entry + " } }");
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest.value().version, "0.1.10");
    EXPECT_EQ(manifest.value().notes, "Faster deck");
    EXPECT_EQ(manifest.value().pubDate, "2026-12-16T10:00:00Z");
    EXPECT_EQ(manifest.value().url, "https://example.test/app.tar.gz");
    EXPECT_EQ(manifest.value().signature, "c2ln");

    auto bare = readManifest(std::string(R"({ "version": "0.1.10", "platforms": { )") + entry + " } }");
    ASSERT_TRUE(bare) << bare.error().message;
    EXPECT_FALSE(bare.value().notes);
    EXPECT_FALSE(bare.value().pubDate);
}

TEST(Manifest, FailuresSayWhatIsWrong)
{
    struct Case {
        std::string body;
        const char* error;
    };
    for (const auto& [body, error] : std::initializer_list<Case> {
             { "<html>Not found</html>", "not a JSON object" },
             { "[1, 2]", "not a JSON object" },
             { std::string(R"({ "platforms": { )") + entry + " } }", "has no \"version\"" },
             { std::string(R"({ "version": 10, "platforms": { )") + entry + " } }", "has no \"version\"" },
             { std::string(R"({ "version": "latest", "platforms": { )") + entry + " } }", "\"latest\" is not a version" },
             { R"({ "version": "0.1.10" })", "has no \"platforms\"" },
             { R"({ "version": "0.1.10", "platforms": { "windows-x86_64": { "url": "x", "signature": "y" } } })",
                 "has no package for linux-x86_64" },
             { R"({ "version": "0.1.10", "platforms": { "linux-x86_64": { "signature": "y" } } })", "entry has no \"url\"" },
             { R"({ "version": "0.1.10", "platforms": { "linux-x86_64": { "url": "x", "signature": "" } } })",
                 "entry has no \"signature\"" },
         }) {
        auto manifest = readManifest(body);
        ASSERT_FALSE(manifest) << body;
        EXPECT_NE(manifest.error().message.find(error), std::string::npos) << manifest.error().message;
    }
}

}
}
