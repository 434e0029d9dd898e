#include "services/desktop_services.hpp"

#include "platform/desktop.hpp"
#include "services/arguments.hpp"

namespace vellumcord {

namespace {

platform::DesktopDone settle(Completion complete)
{
    return [complete](Status status) {
        if (status)
            complete.succeed();
        else
            complete.fail(status.error());
    };
}

}

void declareDialogs(OperationTable& operations)
{
    operations.declare({
        .service = "dialog",
        .name = "open",
        .runsOn = RunsOn::MainThread,
        .scope = AddressScope::None,
        .run =
            [](Call call) {
                const auto directory = call.args.find("directory");
                if (directory != call.args.end() && !directory->is_boolean())
                    throw std::invalid_argument("dialog.open: 'directory' must be true or false");
                platform::PickRequest request {
                    .directory = directory != call.args.end() && directory->get<bool>(),
                    .title = textArgument(call, "title", "dialog.open"),
                };
                platform::pickPath(request, [complete = call.complete](std::optional<std::string> path) {
                    complete.succeed(path ? nlohmann::json(*path) : nlohmann::json(nullptr));
                });
            },
    });
}

void declareOpener(OperationTable& operations)
{
    operations.declare({
        .service = "opener",
        .name = "open_url",
        .runsOn = RunsOn::MainThread,
        // The dispatcher has checked the address against this scope before the body runs.
        .scope = AddressScope::BrowserSchemes,
        .run = [](Call call) { platform::openWithDefaultHandler(textArgument(call, "url", "opener.open_url"), settle(call.complete)); },
    });
    operations.declare({
        .service = "opener",
        .name = "reveal_item_in_dir",
        .runsOn = RunsOn::MainThread,
        .scope = AddressScope::None,
        .run
        = [](Call call) { platform::revealInFileManager(textArgument(call, "path", "opener.reveal_item_in_dir"), settle(call.complete)); },
    });
}

void declareProcessControl(OperationTable& operations, std::function<Status()> relaunch)
{
    operations.declare({
        .service = "process",
        .name = "exit",
        .runsOn = RunsOn::MainThread,
        .scope = AddressScope::None,
        .run =
            [](Call call) {
                const auto code = call.args.find("code");
                if (code != call.args.end() && !code->is_number_integer())
                    throw std::invalid_argument("process.exit: 'code' must be a whole number");
                const int status = code == call.args.end() ? 0 : static_cast<int>(code->get<std::int64_t>() & 0xff);
                call.complete.succeed();
                platform::quitApplication(status);
            },
    });
    operations.declare({
        .service = "process",
        .name = "restart",
        .runsOn = RunsOn::MainThread,
        .scope = AddressScope::None,
        .run =
            [relaunch = std::move(relaunch)](Call call) {
                if (auto relaunched = relaunch(); !relaunched) {
                    call.complete.fail("the cockpit could not be restarted: " + relaunched.error().message);
                    return;
                }
                call.complete.succeed();
                platform::quitApplication(0);
            },
    });
}

}
