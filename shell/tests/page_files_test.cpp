/*
 * Checks how a request path is matched to a compiled-in page file, how that file is unpacked, and
 * which content type it is given. Most cases look a file up in the compiled fixture table and then
 * pass the result to decompressPageFile. Small hand-made tables and byte arrays cover what the
 * fixture can't show, such as damaged data or a missing index.
 */
#include "assets/page_files.hpp"

#include <gtest/gtest.h>

using namespace vellumcord;

namespace {

// served is the path of the table entry that must be found, not the file's content.
struct LookupCase {
    const char* request;
    const char* served;
};

class PageLookup : public testing::TestWithParam<LookupCase> { };

TEST_P(PageLookup, ServesTheExpectedFile)
{
    const auto& [request, served] = GetParam();
    const PageFile* file = findPageFile(compiledPageFiles(), request);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path, served);
}

// An exact path wins, /about finds /about.html, and /docs finds its folder's index with or without
// the slash. Anything else gets /index.html, even a missing script, so a route known only to the
// page still loads it.
INSTANTIATE_TEST_SUITE_P(FixtureTable, PageLookup,
    testing::Values(LookupCase { "/", "/index.html" }, LookupCase { "/index.html", "/index.html" }, LookupCase { "/about", "/about.html" },
        LookupCase { "/docs", "/docs/index.html" }, LookupCase { "/docs/", "/docs/index.html" },
        LookupCase { "/_app/version.json", "/_app/version.json" }, LookupCase { "/settings/profile", "/index.html" },
        LookupCase { "/_app/immutable/missing.js", "/index.html" }, LookupCase { "", "/index.html" }));

TEST(PageFiles, DecompressesToTheOriginalBytes)
{
    const PageFile* version = findPageFile(compiledPageFiles(), "/_app/version.json");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(decompressPageFile(*version), std::optional<std::string>("{\"version\":\"0.1.9\"}\n"));

    const PageFile* docs = findPageFile(compiledPageFiles(), "/docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(decompressPageFile(*docs), std::optional<std::string>("<!doctype html><title>docs index</title>\n"));
}

TEST(PageFiles, RefusesCorruptOrTruncatedData)
{
    const PageFile* index = findPageFile(compiledPageFiles(), "/index.html");
    ASSERT_NE(index, nullptr);
    // Keeps the subtraction below from reaching zero or wrapping round.
    ASSERT_GT(index->compressedSize, 2u);
    PageFile truncated { index->path, index->compressed, index->compressedSize - 2 };
    // Cut-off data must give no value at all, not the part that could be unpacked.
    EXPECT_EQ(decompressPageFile(truncated), std::nullopt);

    const unsigned char garbage[] = { 0xff, 0xff, 0xff, 0xff, 0x00, 0x13 };
    EXPECT_EQ(decompressPageFile(PageFile { "/x", garbage, sizeof garbage }), std::nullopt);
}

TEST(PageFiles, TableWithoutIndexServesNothingForUnknownPaths)
{
    const unsigned char empty[] = { 0x06 }; // Brotli for ""
    const PageFile only[] = { { "/app.js", empty, sizeof empty } };
    EXPECT_EQ(findPageFile(only, "/nothing"), nullptr);
    ASSERT_NE(findPageFile(only, "/app.js"), nullptr);
    // An empty file is a success holding an empty string, which is different from the nullopt of a
    // failure.
    EXPECT_EQ(decompressPageFile(*findPageFile(only, "/app.js")), std::optional<std::string>(""));
}

// /FONT.WOFF shows that case is ignored, and /folder.d/file that a dot in a folder name is no
// extension.
TEST(PageFiles, ContentTypeComesFromTheExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        { "/index.html", "text/html; charset=utf-8" },
        { "/_app/immutable/index-C6uklrkG.js", "text/javascript; charset=utf-8" },
        { "/_app/immutable/index-BQ3g8itZ.css", "text/css; charset=utf-8" },
        { "/_app/version.json", "application/json" },
        { "/favicon.svg", "image/svg+xml" },
        { "/_app/immutable/inter-latin-400-normal.woff2", "font/woff2" },
        { "/FONT.WOFF", "font/woff" },
        { "/no-extension", "application/octet-stream" },
        { "/folder.d/file", "application/octet-stream" },
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(contentTypeFor(path), type) << path;
}

}
