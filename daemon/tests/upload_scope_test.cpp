/*
 * Checks which paths may be uploaded under a project's scope of linked files and folders, and the
 * exact wording of each refusal. The fixture builds a fresh directory tree on disk for each test,
 * with symbolic links leading in and out of the linked folder, and points the scope at parts of
 * it. The tests then put single paths through checkUploadPath and whole lists through
 * checkUploadPaths, expecting either resolved paths or an error text.
 */
#include "agent/upload_scope.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

using namespace vellumcord;
namespace fs = std::filesystem;

namespace {

// A project folder with a file, a subfolder and links in and out, a linked single file beside it,
// and files outside both.
class UploadScope : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vellumcord-scope-XXXXXX";
        root = fs::path(mkdtemp(pattern));
        fs::create_directories(root / "project" / "assets");
        fs::create_directories(root / "projectile");
        write(root / "project" / "assets" / "logo.png");
        write(root / "project" / "notes.txt");
        write(root / "single.csv");
        write(root / "sibling.csv");
        write(root / "secret.txt");
        write(root / "projectile" / "x.txt");
        fs::create_symlink(root / "secret.txt", root / "project" / "escape.txt");
        fs::create_symlink(root / "project" / "notes.txt", root / "project" / "alias.txt");
        fs::create_symlink(root / "project", root / "project-link");
        // The last two entries match no file: one is relative, the other was never created.
        // Neither may keep the first two from working.
        scope.paths = { (root / "project").string(), (root / "single.csv").string(), "relative/ignored", (root / "gone").string() };
    }
    // remove_all deletes symbolic links themselves without following them.
    void TearDown() override { fs::remove_all(root); }

    // The temporary stream closes at the end of the statement, so the data is on file before a
    // test looks. It creates no folders, hence create_directories comes first in SetUp.
    static void write(const fs::path& path) { std::ofstream(path) << "data"; }
    // Joining does not normalize, so a “..” in the argument reaches the check intact.
    std::string at(const std::string& relative) const { return (root / relative).string(); }

    fs::path root;
    ProjectScope scope;
};

TEST_F(UploadScope, AllowsOnlyRegularFilesInsideTheLinkedFilesAndFolders)
{
    struct Case {
        std::string path;
        std::string refusal; // empty: allowed
    };
    // Refusals compare whole, so they also pin which rule answers first: “project/../secret.txt”
    // lies outside the scope, yet is refused for its “..”.
    const Case cases[] {
        { at("project/assets/logo.png"), "" },
        { at("project/notes.txt"), "" },
        { at("single.csv"), "" },
        // A link whose target lies inside is the target; one through a linked folder's alias too.
        { at("project/alias.txt"), "" },
        { at("project-link/notes.txt"), "" },
        { at("sibling.csv"), "“" + at("sibling.csv") + "” is outside the project's linked files and folders" },
        { at("secret.txt"), "“" + at("secret.txt") + "” is outside the project's linked files and folders" },
        { at("project/escape.txt"), "“" + at("project/escape.txt") + "” is outside the project's linked files and folders" },
        // "/…/projectile" starts with the letters of "/…/project" but is not below it.
        { at("projectile/x.txt"), "“" + at("projectile/x.txt") + "” is outside the project's linked files and folders" },
        { at("project/../secret.txt"), "“" + at("project/../secret.txt") + "” holds “..”: give the file's own path" },
        { at("project/assets/../notes.txt"), "“" + at("project/assets/../notes.txt") + "” holds “..”: give the file's own path" },
        { "~/project/notes.txt", "“~/project/notes.txt” starts with “~”: give the file's absolute path" },
        { "project/notes.txt", "“project/notes.txt” is not an absolute path" },
        { "relative/ignored", "“relative/ignored” is not an absolute path" },
        { at("project/assets"), "“" + at("project/assets") + "” is a folder, not a file" },
        { at("project"), "“" + at("project") + "” is a folder, not a file" },
        { at("project/missing.txt"), "“" + at("project/missing.txt") + "” does not exist" },
        { at("gone"), "“" + at("gone") + "” does not exist" },
        { "", "an empty path names no file" },
    };
    for (const auto& c : cases) {
        auto checked = checkUploadPath(scope, c.path);
        if (c.refusal.empty()) {
            ASSERT_TRUE(checked.has_value()) << c.path << ": " << checked.error();
            // The result is the resolved path: “project/alias.txt” comes back as
            // “project/notes.txt”.
            EXPECT_EQ(*checked, fs::canonical(c.path)) << c.path;
        } else {
            // Must be an ASSERT, since the next line reads the error, which exists only on
            // refusal.
            ASSERT_FALSE(checked.has_value()) << c.path;
            EXPECT_EQ(checked.error(), c.refusal);
        }
    }
}

TEST_F(UploadScope, AnEmptyScopeAllowsNothingAndALinkedFileOnlyItself)
{
    EXPECT_FALSE(checkUploadPath(ProjectScope {}, at("project/notes.txt")).has_value());
    ProjectScope file { { at("project/notes.txt") } };
    EXPECT_TRUE(checkUploadPath(file, at("project/notes.txt")).has_value());
    EXPECT_FALSE(checkUploadPath(file, at("project/assets/logo.png")).has_value());
}

TEST_F(UploadScope, AnUploadIsRefusedByItsFirstBadPath)
{
    auto both = checkUploadPaths(scope, { at("single.csv"), at("project/notes.txt") });
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->size(), 2u);
    // One good path ahead of the bad one yields no partial list.
    auto mixed = checkUploadPaths(scope, { at("single.csv"), at("secret.txt") });
    ASSERT_FALSE(mixed.has_value());
    EXPECT_EQ(mixed.error(), "“" + at("secret.txt") + "” is outside the project's linked files and folders");
    EXPECT_EQ(checkUploadPaths(scope, {}).error(), "no file to upload");
    // Repeats count towards the limit: 17 copies of one allowed file are one too many.
    EXPECT_EQ(checkUploadPaths(scope, std::vector<std::string>(17, at("single.csv"))).error(), "at most 16 files go in one upload");
}

} // namespace
