#include "services/updater_service.hpp"

#include "core/standard_error.hpp"
#include "services/arguments.hpp"
#include "vellumcord/build_config.hpp"
#include "vellumcord/dev_ca.hpp"
#include "version/running_version.hpp"

namespace vellumcord {

std::shared_ptr<updater::Updater> makeCockpitUpdater(updater::Installation installation)
{
    updater::UpdaterSettings settings;
    settings.manifestUrl = std::string(config::updateManifestUrl);
    settings.publicKey = std::string(config::updatePublicKey);
    settings.currentVersion = std::string(runningVersion());
    // The dev flavor trusts the dev stack's CA; release builds the system's store only.
    settings.transfer.caPem = std::string(config::devStackCaPem);
    return std::make_shared<updater::Updater>(std::move(settings), std::move(installation));
}

namespace {

nlohmann::json optionalText(const std::optional<std::string>& text)
{
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}

void declareUpdater(OperationTable& operations, std::shared_ptr<updater::Updater> updater, EventHub& events)
{
    operations.declare({
        .service = "updater",
        .name = "check",
        .runsOn = RunsOn::OwnThread,
        .scope = AddressScope::None,
        .run =
            [updater](Call call) {
                auto offer = updater->check(call.stop);
                if (!offer) {
                    call.complete.fail(offer.error());
                    return;
                }
                if (!offer.value()) {
                    call.complete.succeed(nullptr);
                    return;
                }
                const auto& found = *offer.value();
                call.complete.succeed({
                    { "version", found.version },
                    { "currentVersion", found.currentVersion },
                    { "body", optionalText(found.notes) },
                    { "date", optionalText(found.date) },
                });
            },
    });
    operations.declare({
        .service = "updater",
        .name = "download_and_install",
        .runsOn = RunsOn::OwnThread,
        .scope = AddressScope::None,
        .run =
            [updater, &events](Call call) {
                const auto offered
                    = textArgument(call, "version", EmptyText::Accepted, "updater.download_and_install needs the offered version");
                if (!offered)
                    return call.complete.fail(offered.error());
                const std::string event(updaterDownloadEvent);
                updater::InstallProgress progress {
                    .started =
                        [&events, event](std::optional<std::uint64_t> length) {
                            nlohmann::json data = nlohmann::json::object();
                            if (length)
                                data["contentLength"] = *length;
                            events.emit(event, { { "event", "Started" }, { "data", std::move(data) } });
                        },
                    .progress =
                        [&events, event](std::uint64_t chunk) {
                            events.emit(event, { { "event", "Progress" }, { "data", { { "chunkLength", chunk } } } });
                        },
                    .finished =
                        [&events, event] {
                            events.emit(event, { { "event", "Finished" } });
                        },
                };
                auto installed = updater->downloadAndInstall(*offered, progress, call.stop);
                // The page shows the outcome; the line is for an operator who started the cockpit
                // from a console.
                if (!installed) {
                    writeCockpitLine("the update to " + *offered + " was not installed: " + installed.error().message);
                    call.complete.fail(installed.error());
                } else {
                    writeCockpitLine("the update to " + *offered + " is installed");
                    call.complete.succeed();
                }
            },
    });
}

}
