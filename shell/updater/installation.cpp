#include "updater/installation.hpp"

#include "updater/archive.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumcord::updater {

namespace fs = std::filesystem;

Installation detectInstallation(const fs::path& executable)
{
    Installation installation;
    installation.appFolder = executable.parent_path();
    installation.root = installation.appFolder.parent_path();

    std::error_code error;
    auto link = installation.root / currentLinkName;
    if (fs::is_symlink(link, error) && fs::equivalent(link, installation.appFolder, error) && !error) {
        installation.kind = InstallationKind::PerUser;
        return installation;
    }
    struct stat info { };
    const bool rootOwned = ::stat(executable.c_str(), &info) == 0 && info.st_uid == 0 && ::geteuid() != 0;
    const auto folder = installation.appFolder.string();
    if (rootOwned || folder.starts_with("/usr/") || folder.starts_with("/opt/"))
        installation.kind = InstallationKind::PackageManager;
    return installation;
}

std::string refusalText(InstallationKind kind)
{
    switch (kind) {
    case InstallationKind::PerUser:
        return {};
    case InstallationKind::PackageManager:
        return "this cockpit was installed by the system's package manager, which also updates it (for example sudo apt upgrade)";
    case InstallationKind::BuildFolder:
        return "this cockpit runs from its build folder; only an installed cockpit (make install) updates itself";
    }
    return {};
}

std::string_view installerKindName(InstallationKind kind)
{
    switch (kind) {
    case InstallationKind::PerUser:
        return "archive";
    case InstallationKind::PackageManager:
        return "deb";
    case InstallationKind::BuildFolder:
        return "build";
    }
    return "build";
}

Result<StagingArea> StagingArea::create(const fs::path& root)
{
    std::string pattern = (root / ".update-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return fail("cannot prepare the update beside the installation (" + root.string() + "): " + std::generic_category().message(errno));
    return StagingArea(fs::path(pattern));
}

StagingArea::StagingArea(StagingArea&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
{
}

StagingArea::~StagingArea()
{
    if (m_path.empty())
        return;
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

Result<StagingArea::OpenFile> StagingArea::createPackageFile() const
{
    // "x": the file must not exist yet; the staging folder is this download's own.
    OpenFile file(std::fopen(packageFile().c_str(), "w+bx"), &std::fclose);
    if (!file)
        return fail("cannot write the download to " + packageFile().string() + ": " + std::generic_category().message(errno));
    return file;
}

namespace {

bool isExecutableFile(const fs::path& path)
{
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    return !error && fs::is_regular_file(status) && (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
}

}

Status installPackage(const Installation& installation, const StagingArea& staging, std::FILE* package, const std::string& version)
{
    if (installation.kind != InstallationKind::PerUser)
        return fail(refusalText(installation.kind));

    const auto unpacked = staging.path() / "app";
    std::error_code error;
    fs::create_directory(unpacked, error);
    if (error)
        return fail("cannot prepare the update: " + error.message());
    if (auto status = unpackArchive(package, unpacked); !status)
        return status;
    for (auto name : { cockpitProgramName, daemonProgramFileName }) {
        if (!isExecutableFile(unpacked / name))
            return fail("the package does not hold the program " + std::string(name));
    }

    const auto link = installation.root / currentLinkName;
    const auto previous = fs::canonical(link, error);
    if (error)
        return fail("the installation's link " + link.string() + " cannot be read: " + error.message());
    const auto folderName = "app-" + version;
    const auto folder = installation.root / folderName;
    if (fs::exists(fs::symlink_status(folder))) {
        if (fs::equivalent(folder, previous, error))
            return fail("version " + version + " is already installed");
        // A folder left by an earlier attempt that was never switched to.
        fs::remove_all(folder, error);
        if (error)
            return fail("cannot replace " + folder.string() + ": " + error.message());
    }
    fs::rename(unpacked, folder, error);
    if (error)
        return fail("cannot move the update into place: " + error.message());

    // The new link is made under a private name and renamed over "current": rename(2) replaces it
    // in one step, so every way in sees either the old or the new version.
    const auto newLink = staging.path() / "current";
    fs::create_directory_symlink(folderName, newLink, error);
    if (!error)
        fs::rename(newLink, link, error);
    if (error) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return fail("cannot switch the installation to the update: " + error.message());
    }

    // The running cockpit and its daemon keep their open files; the old folder is no longer needed.
    std::error_code ignored;
    if (previous != fs::canonical(link, ignored))
        fs::remove_all(previous, ignored);
    return Done {};
}

}
