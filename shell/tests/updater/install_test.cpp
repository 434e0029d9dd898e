// Check, download, verify and install against a loopback server and a per-user installation in a
// scratch folder. Every failure must leave the installation byte-for-byte as it was.

#include "support.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"
#include "vellumcord/build_config.hpp"

#include <future>
#include <gtest/gtest.h>

namespace vellumcord::updater {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr auto executable
    = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

std::vector<TarEntry> appEntries(const std::string& version)
{
    std::string big(300000, 'x');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + (i * 31) % 26);
    return {
        { "./", "", '5', 0755 },
        { "./vellumcord-cockpit", "cockpit " + version + big, '0', 0755 },
        { "./vellumcord-daemon", "daemon " + version, '0', 0755 },
        { "./vellumcord-cockpit.svg", "<svg/>", '0', 0644 },
    };
}

std::string base64Of(const std::string& text)
{
    return encodeBase64(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

class UpdaterInstall : public ::testing::Test {
public:
    void SetUp() override
    {
        root = scratch.path() / "lib" / "vellumcord-cockpit";
        writeFile(root / "app-0.1.9" / "vellumcord-cockpit", "cockpit 0.1.9", executable);
        writeFile(root / "app-0.1.9" / "vellumcord-daemon", "daemon 0.1.9", executable);
        writeFile(root / "app-0.1.9" / "vellumcord-cockpit.svg", "<svg/>");
        fs::create_directory_symlink("app-0.1.9", root / "current");
    }

    Installation installation() const { return detectInstallation(fs::canonical(root / "current" / "vellumcord-cockpit")); }

    std::string makePackage(const std::vector<TarEntry>& entries, bool closing = true)
    {
        auto file = scratch.path() / ("package-" + std::to_string(++packages) + ".tar.gz");
        writeTarGz(file, entries, closing);
        return readFile(file);
    }

    // minisign's signature (prehashed) of the bytes, as the manifest carries it, with the trusted
    // comment the release tooling writes for the package named `signedAs`.
    std::string signatureOf(
        const std::string& bytes, const fs::path& key = devSecretKey(), const std::string& signedAs = packageFileName("0.1.10"))
    {
        auto file = scratch.path() / ("signed-" + std::to_string(++packages));
        writeFile(file, bytes);
        return base64Of(minisignSign(file, key, false, "timestamp:1700000000\tfile:" + signedAs + "\thashed"));
    }

    void publish(const std::string& version, const std::string& signature, Route package)
    {
        server.route("/vellumcord-downloads/latest.json",
            Route { .body = R"({ "version": ")" + version + R"(", "notes": "Notes", "pub_date": "2026-12-16T10:00:00Z", "platforms": {
                "linux-x86_64": { "url": ")"
                    + server.url("/vellumcord-downloads/app.tar.gz") + R"(", "signature": ")" + signature + R"(" } } })" });
        server.route("/vellumcord-downloads/app.tar.gz", std::move(package));
    }

    // The package, signed with the dev key, served as `route` says.
    void publishPackage(const std::string& package, Route route = {})
    {
        route.body = package;
        publish("0.1.10", signatureOf(package), std::move(route));
    }

    // A download whose body waits: `headersSent` is set once the answer's head has gone out, and
    // the body follows only once `release` is set, so a test can act while the download runs.
    struct HeldDownload {
        std::promise<void> headersSent;
        std::promise<void> release;
    };

    // The package, signed with the dev key, served with its body held as `held` says.
    void publishHeld(const std::string& package, HeldDownload& held)
    {
        auto released = held.release.get_future().share();
        publishPackage(package, Route { .beforeBody = [&held, released] {
            held.headersSent.set_value();
            released.wait();
        } });
    }

    std::unique_ptr<Updater> makeUpdater(const Installation& where, std::uint64_t packageLimit = TransferOptions {}.packageLimit)
    {
        UpdaterSettings settings;
        settings.manifestUrl = server.url("/vellumcord-downloads/latest.json");
        settings.publicKey = std::string(config::updatePublicKey);
        settings.currentVersion = "0.1.9";
        settings.transfer.allowPlainHttp = true;
        settings.transfer.packageLimit = packageLimit;
        return std::make_unique<Updater>(std::move(settings), where);
    }

    ScratchFolder scratch;
    ScratchFolder keys;
    LoopbackServer server;
    fs::path root;
    int packages { 0 };
};

struct Recorded {
    std::vector<std::string> events;
    std::uint64_t received { 0 };
    InstallProgress progress()
    {
        return {
            .started
            = [this](std::optional<std::uint64_t> length) { events.push_back("Started " + (length ? std::to_string(*length) : "-")); },
            .progress =
                [this](std::uint64_t chunk) {
                    if (events.back() != "Progress")
                        events.push_back("Progress");
                    received += chunk;
                },
            .finished = [this] { events.push_back("Finished"); },
        };
    }
};

TEST_F(UpdaterInstall, InstallsBesideAndSwapsTheLink)
{
    for (bool announce : { true, false }) {
        SCOPED_TRACE(announce ? "with Content-Length" : "without Content-Length");
        auto package = makePackage(appEntries("0.1.10"));
        publish("0.1.10", signatureOf(package), Route { .body = package, .announceLength = announce });
        auto updater = makeUpdater(installation());
        auto offer = updater->check();
        ASSERT_TRUE(offer) << offer.error().message;
        ASSERT_TRUE(offer.value());
        EXPECT_EQ(offer.value()->version, "0.1.10");
        EXPECT_EQ(offer.value()->currentVersion, "0.1.9");
        EXPECT_EQ(offer.value()->notes, "Notes");
        EXPECT_EQ(offer.value()->date, "2026-12-16T10:00:00Z");

        Recorded recorded;
        auto installed = updater->downloadAndInstall("0.1.10", recorded.progress());
        ASSERT_TRUE(installed) << installed.error().message;
        auto started = announce ? "Started " + std::to_string(package.size()) : std::string("Started -");
        EXPECT_EQ(recorded.events, (std::vector<std::string> { started, "Progress", "Finished" }));
        EXPECT_EQ(recorded.received, package.size());

        EXPECT_EQ(fs::read_symlink(root / "current"), "app-0.1.10");
        EXPECT_EQ(readFile(root / "current" / "vellumcord-daemon"), "daemon 0.1.10");
        EXPECT_NE(fs::status(root / "current" / "vellumcord-cockpit").permissions() & fs::perms::owner_exec, fs::perms::none);
        // The old folder is gone once the link names the new one; nothing of the download is left.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(root))
            left.push_back(entry.path().filename());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string> { "app-0.1.10", "current" }));

        // Back to 0.1.9 for the second round.
        fs::remove_all(root);
        SetUp();
    }
}

struct FailureCase {
    std::string name;
    // Publishes the broken update through the fixture.
    std::function<void(UpdaterInstall&)> publish;
    std::string error;
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class UpdaterInstallFailure : public UpdaterInstall, public ::testing::WithParamInterface<FailureCase> { };

TEST_P(UpdaterInstallFailure, LeavesTheInstallationUntouched)
{
    GetParam().publish(*this);
    auto before = snapshotTree(root);
    auto updater = makeUpdater(installation());
    auto offer = updater->check();
    ASSERT_TRUE(offer) << offer.error().message;
    ASSERT_TRUE(offer.value());
    Recorded recorded;
    auto installed = updater->downloadAndInstall("0.1.10", recorded.progress());
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message.find(GetParam().error), std::string::npos) << installed.error().message;
    EXPECT_EQ(snapshotTree(root), before);
}

INSTANTIATE_TEST_SUITE_P(Updater, UpdaterInstallFailure,
    ::testing::Values(FailureCase { "download_cut",
                          [](auto& t) {
                              auto package = t.makePackage(appEntries("0.1.10"));
                              t.publishPackage(package, Route { .sendOnly = package.size() / 2 });
                          },
                          "ended before the whole package arrived" },
        FailureCase { "tampered_package",
            [](auto& t) {
                auto package = t.makePackage(appEntries("0.1.10"));
                auto signature = t.signatureOf(package);
                package[package.size() / 2] ^= 0x10;
                t.publish("0.1.10", signature, Route { .body = package });
            },
            "signature does not match the package" },
        FailureCase { "cut_without_length_fails_the_signature",
            [](auto& t) {
                auto package = t.makePackage(appEntries("0.1.10"));
                t.publishPackage(package, Route { .announceLength = false, .sendOnly = package.size() - 100 });
            },
            "signature does not match the package" },
        FailureCase { "another_key",
            [](auto& t) {
                auto package = t.makePackage(appEntries("0.1.10"));
                t.publish("0.1.10", t.signatureOf(package, minisignGenerate(t.keys.path()).second), Route { .body = package });
            },
            "signed with another key" },
        // The manifest's version is not signed: the name in the signed trusted comment must match it.
        FailureCase { "signed_as_an_older_version",
            [](auto& t) {
                auto package = t.makePackage(appEntries("0.1.5"));
                t.publish("0.1.10", t.signatureOf(package, devSecretKey(), packageFileName("0.1.5")), Route { .body = package });
            },
            "signed as vellumcord-cockpit_0.1.5_linux-x86_64.tar.gz, not as vellumcord-cockpit_0.1.10_linux-x86_64.tar.gz" },
        FailureCase { "signed_for_another_target",
            [](auto& t) {
                auto package = t.makePackage(appEntries("0.1.10"));
                t.publish("0.1.10", t.signatureOf(package, devSecretKey(), packageFileName("0.1.10", "windows-x86_64")),
                    Route { .body = package });
            },
            "signed as vellumcord-cockpit_0.1.10_windows-x86_64.tar.gz" },
        FailureCase { "signed_under_another_name",
            [](auto& t) {
                auto package = t.makePackage(appEntries("0.1.10"));
                t.publish("0.1.10", t.signatureOf(package, devSecretKey(), "package.tar.gz"), Route { .body = package });
            },
            "signed as package.tar.gz" },
        FailureCase { "signed_without_a_file_name",
            [](auto& t) {
                auto package = t.makePackage(appEntries("0.1.10"));
                auto file = t.scratch.path() / "unnamed";
                writeFile(file, package);
                t.publish("0.1.10", base64Of(minisignSign(file, devSecretKey(), false, "timestamp:1700000000")), Route { .body = package });
            },
            "names no single file" },
        FailureCase { "not_an_archive", [](auto& t) { t.publishPackage(std::string(5000, 'z')); }, "does not unpack" },
        FailureCase { "archive_cut_before_its_end",
            [](auto& t) {
                auto entries = appEntries("0.1.10");
                entries.pop_back();
                t.publishPackage(t.makePackage(entries, false));
            },
            "does not unpack" },
        FailureCase { "no_daemon",
            [](auto& t) {
                auto entries = appEntries("0.1.10");
                entries.erase(entries.begin() + 2);
                t.publishPackage(t.makePackage(entries));
            },
            "does not hold the program vellumcord-daemon" },
        FailureCase { "entry_outside_the_folder",
            [](auto& t) {
                auto entries = appEntries("0.1.10");
                entries.push_back({ "../../escaped", "x" });
                t.publishPackage(t.makePackage(entries));
            },
            "lies outside the application folder" },
        FailureCase { "symbolic_link",
            [](auto& t) {
                auto entries = appEntries("0.1.10");
                entries.push_back({ "./link", "", '2' });
                t.publishPackage(t.makePackage(entries));
            },
            "is not a regular file or folder" },
        FailureCase { "package_missing_on_the_server",
            [](auto& t) {
                auto package = t.makePackage(appEntries("0.1.10"));
                t.publish("0.1.10", t.signatureOf(package), Route { .status = 404, .body = "gone" });
            },
            "HTTP 404" }),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdaterInstall, APackagePastTheSizeLimitIsRefusedWithOrWithoutAnnouncedLength)
{
    auto package = makePackage(appEntries("0.1.10"));
    for (bool announce : { true, false }) {
        SCOPED_TRACE(announce ? "with Content-Length" : "without Content-Length");
        publishPackage(package, Route { .announceLength = announce });
        auto before = snapshotTree(root);
        auto updater = makeUpdater(installation(), package.size() - 1);
        ASSERT_TRUE(updater->check());
        auto installed = updater->downloadAndInstall("0.1.10", {});
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.error().message.find("larger than " + std::to_string(package.size() - 1) + " bytes"), std::string::npos)
            << installed.error().message;
        EXPECT_EQ(snapshotTree(root), before);
    }
    // Exactly at the limit it installs.
    publishPackage(package, Route { .announceLength = false });
    auto updater = makeUpdater(installation(), package.size());
    ASSERT_TRUE(updater->check());
    auto installed = updater->downloadAndInstall("0.1.10", {});
    EXPECT_TRUE(installed) << installed.error().message;
}

TEST_F(UpdaterInstall, CheckAnswers)
{
    struct Case {
        std::string manifest;
        int status;
        std::optional<std::string> offered; // the version offered
        std::string error;                  // non-empty: the check fails with it
    };
    auto withVersion = [](std::string v) {
        return R"({ "version": ")" + v + R"(", "platforms": { "linux-x86_64": { "url": "https://x.test/a", "signature": "c2ln" } } })";
    };
    for (const auto& c : std::initializer_list<Case> {
             { withVersion("0.1.10"), 200, "0.1.10", "" },
             { withVersion("0.1.9"), 200, std::nullopt, "" },
             { withVersion("0.1.8"), 200, std::nullopt, "" },
             { withVersion("0.1.10-rc.1"), 200, "0.1.10-rc.1", "" },
             { R"({ "version": "0.1.10", "platforms": { "windows-x86_64": { "url": "x", "signature": "y" } } })", 200, std::nullopt,
                 "has no package for linux-x86_64" },
             { "not json", 200, std::nullopt, "not a JSON object" },
             { withVersion("0.1.10"), 404, std::nullopt, "HTTP 404" },
         }) {
        SCOPED_TRACE(c.manifest);
        server.route("/vellumcord-downloads/latest.json", Route { .status = c.status, .body = c.manifest });
        auto offer = makeUpdater(installation())->check();
        if (!c.error.empty()) {
            ASSERT_FALSE(offer);
            EXPECT_NE(offer.error().message.find(c.error), std::string::npos) << offer.error().message;
            continue;
        }
        ASSERT_TRUE(offer) << offer.error().message;
        EXPECT_EQ(offer.value() ? std::optional(offer.value()->version) : std::nullopt, c.offered);
    }
}

TEST_F(UpdaterInstall, OnlyAPerUserInstallationUpdatesItself)
{
    EXPECT_EQ(installation().kind, InstallationKind::PerUser);
    EXPECT_EQ(installation().root, fs::canonical(root));

    writeFile(scratch.path() / "build" / "bin" / "vellumcord-cockpit", "cockpit", executable);
    auto buildFolder = detectInstallation(scratch.path() / "build" / "bin" / "vellumcord-cockpit");
    EXPECT_EQ(buildFolder.kind, InstallationKind::BuildFolder);
    auto packaged = detectInstallation("/usr/lib/vellumcord-cockpit/vellumcord-cockpit");
    EXPECT_EQ(packaged.kind, InstallationKind::PackageManager);

    server.route("/vellumcord-downloads/latest.json", Route { .body = "{}" });
    for (const auto& [where, text] : { std::pair { packaged, "package manager" }, std::pair { buildFolder, "build folder" } }) {
        auto offer = makeUpdater(where)->check();
        ASSERT_FALSE(offer);
        EXPECT_NE(offer.error().message.find(text), std::string::npos) << offer.error().message;
    }
}

TEST_F(UpdaterInstall, ASecondInstallWhileOneRunsIsRefused)
{
    HeldDownload held;
    publishHeld(makePackage(appEntries("0.1.10")), held);
    auto updater = makeUpdater(installation());
    ASSERT_TRUE(updater->check());

    auto first = std::async(std::launch::async, [&] { return updater->downloadAndInstall("0.1.10", {}); });
    held.headersSent.get_future().wait();
    auto second = updater->downloadAndInstall("0.1.10", {});
    held.release.set_value();
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().message.find("already being installed"), std::string::npos) << second.error().message;
    auto done = first.get();
    EXPECT_TRUE(done) << done.error().message;
}

TEST_F(UpdaterInstall, InstallsOnlyWhatACheckOffered)
{
    auto updater = makeUpdater(installation());
    auto before = snapshotTree(root);
    auto installed = updater->downloadAndInstall("0.1.10", {});
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message.find("check for updates again"), std::string::npos) << installed.error().message;
    EXPECT_EQ(snapshotTree(root), before);
}

TEST_F(UpdaterInstall, AStopRequestEndsTheDownloadAndChangesNothing)
{
    HeldDownload held;
    publishHeld(makePackage(appEntries("0.1.10")), held);
    auto updater = makeUpdater(installation());
    ASSERT_TRUE(updater->check());
    auto before = snapshotTree(root);

    std::stop_source stop;
    auto installing = std::async(std::launch::async, [&] { return updater->downloadAndInstall("0.1.10", {}, stop.get_token()); });
    held.headersSent.get_future().wait();
    stop.request_stop();
    auto outcome = installing.get();
    held.release.set_value();
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().message.find("cancelled"), std::string::npos) << outcome.error().message;
    EXPECT_EQ(snapshotTree(root), before);
}

}
}
