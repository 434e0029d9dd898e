#pragma once

// The cockpit's updater: checks the manifest, downloads the package of this target, verifies its
// signature before anything is unpacked, and swaps it into the per-user installation. The relaunch
// that follows is the page's next call (process.restart).

#include "core/error.hpp"
#include "updater/installation.hpp"
#include "updater/manifest.hpp"
#include "updater/transfer.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace vellumcord::updater {

struct UpdaterSettings {
    std::string manifestUrl;
    std::string publicKey; // `updatePublicKey`: base64 of the minisign public key text
    std::string currentVersion;
    std::string target { updateTarget };
    TransferOptions transfer;
};

// What a check found: the handle the page holds.
struct UpdateOffer {
    std::string version;
    std::string currentVersion;
    std::optional<std::string> notes;
    std::optional<std::string> date;
};

struct InstallProgress {
    std::function<void(std::optional<std::uint64_t> contentLength)> started;
    std::function<void(std::uint64_t chunkLength)> progress;
    std::function<void()> finished;
};

class Updater {
public:
    Updater(UpdaterSettings settings, Installation installation);
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    const Installation& installation() const { return m_installation; }

    // Nothing when the manifest offers no newer version than the running one. Fails when this
    // installation does not update itself, or the manifest cannot be fetched or read. A stop
    // request ends the transfer.
    Result<std::optional<UpdateOffer>> check(std::stop_token stop = {});

    // Downloads, verifies and installs the update the last check offered as `version`. Blocks;
    // a second call while one runs fails at once. On failure the installation is unchanged.
    Status downloadAndInstall(const std::string& version, const InstallProgress& progress, std::stop_token stop = {});

private:
    Status install(const Manifest& manifest, const InstallProgress& progress, const std::stop_token& stop);
    TransferOptions transferOptions(const std::stop_token& stop) const;

    const UpdaterSettings m_settings;
    const Installation m_installation;
    std::mutex m_mutex;
    std::optional<Manifest> m_offered; // under m_mutex
    std::atomic<bool> m_installing { false };
};

}
