#include "services/protect_service.hpp"

#include "services/arguments.hpp"
#include "vellumcord/build_config.hpp"

#include <memory>

namespace vellumcord {

namespace {

void declareOne(OperationTable& operations, std::string_view name, std::string_view argument,
    std::function<Result<std::string>(const std::string&)> act)
{
    operations.declare({
        .service = "protect",
        .name = name,
        .runsOn = RunsOn::Worker,
        .scope = AddressScope::None,
        .run =
            [name, argument, act = std::move(act)](Call call) {
                const auto value = textArgument(
                    call, argument, EmptyText::Accepted, "protect." + std::string(name) + ": " + std::string(argument) + " must be a text");
                if (!value)
                    return call.complete.fail(value.error());
                auto result = act(*value);
                if (result)
                    call.complete.succeed(std::move(result.value()));
                else
                    call.complete.fail(result.error());
            },
    });
}

}

platform::ProtectOptions cockpitProtectOptions()
{
    return platform::defaultProtectOptions(config::applicationIdentifier);
}

void declareProtect(OperationTable& operations, platform::ProtectOptions options)
{
    auto protection = std::make_shared<platform::DataProtection>(std::move(options));
    declareOne(operations, "protect", "text", [protection](const std::string& text) { return protection->protect(text); });
    declareOne(operations, "unprotect", "value", [protection](const std::string& value) { return protection->unprotect(value); });
}

}
