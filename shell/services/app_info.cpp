/*
 * Publishes fixed facts about the application as operations of the "app" service, each answering
 * with a text settled when it was declared.
 */
#include "services/app_info.hpp"

#include "vellumcord/build_config.hpp"
#include "version/running_version.hpp"

namespace vellumcord {

namespace {

// The closure owns its value, so it outlives this call and every request gets the same text.
void declareValue(OperationTable& operations, std::string_view name, std::string value)
{
    operations.declare({
        .service = "app",
        .name = name,
        .runsOn = RunsOn::Worker,
        .scope = AddressScope::None,
        .run = [value = std::move(value)](Call call) { call.complete.succeed(value); },
    });
}

}

void declareAppInfo(OperationTable& operations, std::string installerKind)
{
    declareValue(operations, "version", std::string(runningVersion()));
    declareValue(operations, "name", std::string(config::productName));
    declareValue(operations, "identifier", std::string(config::applicationIdentifier));
    declareValue(operations, "bundle_type", std::move(installerKind));
    // Returns the same text as "version".
    declareValue(operations, "shell_version", std::string(runningVersion()));
}

}
