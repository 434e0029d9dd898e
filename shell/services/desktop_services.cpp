#include "services/desktop_services.hpp"

#include "platform/desktop.hpp"
#include "services/arguments.hpp"

namespace vellumcord {

namespace {

// A flag that may be absent (false then).
Result<bool> flagArgument(const Call& call, const char* name, std::string_view refusal)
{
    const auto value = call.args.find(name);
    if (value == call.args.end())
        return false;
    if (!value->is_boolean())
        return fail(std::string(refusal));
    return value->get<bool>();
}

// process.exit's "code", absent for 0; the process's exit status is its low byte.
Result<int> exitStatusArgument(const Call& call)
{
    const auto code = call.args.find("code");
    if (code == call.args.end())
        return 0;
    if (!code->is_number_integer())
        return fail("process.exit: 'code' must be a whole number");
    return static_cast<int>(code->get<std::int64_t>() & 0xff);
}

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
                const auto directory = flagArgument(call, "directory", "dialog.open: 'directory' must be true or false");
                const auto title = textArgument(call, "title", "dialog.open");
                if (const auto* refusal = firstRefusal(directory, title))
                    return call.complete.fail(*refusal);
                platform::PickRequest request { .directory = *directory, .title = *title };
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
        .run =
            [](Call call) {
                const auto url = textArgument(call, "url", "opener.open_url");
                if (!url)
                    return call.complete.fail(url.error());
                platform::openWithDefaultHandler(*url, settle(call.complete));
            },
    });
    operations.declare({
        .service = "opener",
        .name = "reveal_item_in_dir",
        .runsOn = RunsOn::MainThread,
        .scope = AddressScope::None,
        .run =
            [](Call call) {
                const auto path = textArgument(call, "path", "opener.reveal_item_in_dir");
                if (!path)
                    return call.complete.fail(path.error());
                platform::revealInFileManager(*path, settle(call.complete));
            },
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
                const auto status = exitStatusArgument(call);
                if (!status)
                    return call.complete.fail(status.error());
                call.complete.succeed();
                platform::quitApplication(*status);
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
