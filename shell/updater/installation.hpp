#pragma once

// Where the running cockpit is installed, and swapping a new version in.
//
// A per-user installation is one folder per version beside a link "current" that names the one in
// use (~/.local/lib/vellumcord-cockpit/current -> app-0.1.9). The launcher and the desktop entry
// go through the link, so flipping it (one rename) switches every way in at once.

#include "core/error.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vellumcord::updater {

enum class InstallationKind {
    PerUser,        // the "current" link layout: updates itself
    PackageManager, // installed by the system's package manager (root-owned): apt updates it
    BuildFolder,    // started from a build tree: nothing to update
};

struct Installation {
    InstallationKind kind { InstallationKind::BuildFolder };
    std::filesystem::path root;      // the folder holding "current" and the app-<version> folders
    std::filesystem::path appFolder; // the folder the running executable lies in
};

inline constexpr std::string_view currentLinkName = "current";
inline constexpr std::string_view cockpitProgramName = "vellumcord-cockpit";
inline constexpr std::string_view daemonProgramFileName = "vellumcord-daemon";

// Classifies the installation that holds `executable` (its real path, links resolved).
Installation detectInstallation(const std::filesystem::path& executable);

// The text a check fails with when the installation does not update itself; empty for PerUser.
std::string refusalText(InstallationKind kind);

// The name the installer kind has for the page ("archive", "deb" or "build").
std::string_view installerKindName(InstallationKind kind);

// A private folder inside the installation root for one download; removed with everything in it
// when the object goes away.
class StagingArea {
public:
    static Result<StagingArea> create(const std::filesystem::path& root);
    StagingArea(StagingArea&& other) noexcept;
    StagingArea& operator=(StagingArea&&) = delete;
    StagingArea(const StagingArea&) = delete;
    ~StagingArea();

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path packageFile() const { return m_path / "package.tar.gz"; }

    // The package file, made new and open for writing and reading: the download, the signature
    // check and the unpacking all go through this one open file, never through its name again.
    using OpenFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
    Result<OpenFile> createPackageFile() const;

private:
    explicit StagingArea(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    std::filesystem::path m_path;
};

// Unpacks the (already verified) open package into the staging area, checks that it holds the cockpit
// and the daemon, moves it beside the installed version as app-<version> and flips "current" to it
// with one rename. Only then is the previous folder removed. On any failure the installation is
// left exactly as it was.
Status installPackage(const Installation& installation, const StagingArea& staging, std::FILE* package, const std::string& version);

}
