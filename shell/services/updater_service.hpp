#pragma once

// The page's "updater" service: "check" and "download_and_install", each on a thread of its own,
// with the download's progress as events ("Started", "Progress", "Finished") on updaterDownloadEvent.

#include "ipc/contract.hpp"
#include "updater/updater.hpp"

#include <memory>
#include <string_view>

namespace vellumcord {

inline constexpr std::string_view updaterDownloadEvent = "updater://download";

// The cockpit's updater: the compiled-in manifest address, key and version, for the installation
// that holds the running executable.
std::shared_ptr<updater::Updater> makeCockpitUpdater(updater::Installation installation);

void declareUpdater(OperationTable& operations, std::shared_ptr<updater::Updater> updater, EventHub& events);

}
