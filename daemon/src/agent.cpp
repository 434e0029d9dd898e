#include "agent.hpp"

#include "control.hpp"
#include "frame_renderer.hpp"
#include "ids.hpp"
#include "log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <exception>

namespace vellumcord {

using asio::awaitable;
using asio::use_awaitable;
using namespace std::chrono_literals;

struct Agent::Clearance {
    Clearance(asio::io_context& io, ApprovalRequest request, uint64_t order)
        : request(std::move(request))
        , order(order)
        , signal(io, asio::steady_timer::time_point::max())
    {
    }
    ApprovalRequest request;
    uint64_t order;            // requests are shown in the order they were made
    asio::steady_timer signal; // cancelled when the request is settled
    std::optional<bool> approved;
    std::optional<std::string> reason;
};

struct Agent::StepOutcome {
    enum class Kind { Done, Failed, Denied } kind = Kind::Done;
    std::string message;
};

struct Agent::Execution {
    ActionResult result;
    std::string report; // what the agent says about it
};

namespace {

std::string inQuotes(std::string_view text)
{
    return "“" + std::string(text) + "”";
}

std::string sessionHelp()
{
    return "no live session — start one with “open <url>”, “attach android” or “attach ios”";
}

std::string describeFailure(const ActionResult& result)
{
    const Json& error = result.value["error"];
    std::string text = error.value("message", std::string("action failed"));
    if (error.contains("reason"))
        text += " — " + error["reason"].get<std::string>();
    return text;
}

std::string labelsOf(const std::vector<Element>& elements)
{
    std::string text;
    for (const auto& element : elements) {
        if (element.label.empty())
            continue;
        if (!text.empty())
            text += ", ";
        text += element.label;
    }
    return text;
}

} // namespace

std::string actionSummary(const Command& command, const std::string& deviceId)
{
    switch (command.kind) {
    case CommandKind::BootWeb:
        return "boot web session " + deviceId + " at " + command.argument;
    case CommandKind::Navigate:
        return "navigate " + deviceId + " to " + command.argument;
    case CommandKind::AttachAndroid:
        return std::string("attach ") + (command.flutter ? "Flutter " : "") + "Android session " + deviceId;
    case CommandKind::AttachIos:
        return std::string("attach ") + (command.flutter ? "Flutter " : "") + "iOS session " + deviceId;
    case CommandKind::Detach:
        return "detach " + deviceId;
    case CommandKind::Tap:
        return "tap " + inQuotes(command.argument) + " on " + deviceId;
    case CommandKind::Fail:
        return "tap " + inQuotes("Launch sequence") + " on " + deviceId;
    case CommandKind::TypeText:
        return "type " + inQuotes(command.argument) + " on " + deviceId;
    case CommandKind::Scroll:
        return "scroll " + command.argument + " on " + deviceId;
    case CommandKind::Screenshot:
        return "screenshot of " + deviceId;
    case CommandKind::UiTree:
        return "UI tree of " + deviceId;
    case CommandKind::Layout:
        return "layout of " + deviceId;
    case CommandKind::Tokens:
        return "design tokens of " + deviceId;
    case CommandKind::Compare:
        return "compare " + deviceId + " with its last screenshot";
    case CommandKind::WaitFor:
        return command.argument.empty() ? "wait on " + deviceId : "wait for " + inQuotes(command.argument) + " on " + deviceId;
    case CommandKind::Demo:
    case CommandKind::Help:
    case CommandKind::Unknown:
        break;
    }
    return command.original;
}

Agent::Agent(asio::io_context& io, asio::thread_pool& renderPool, DeckState& deck, AgentHooks hooks, AgentTiming timing)
    : m_io(io)
    , m_renderPool(renderPool)
    , m_deck(deck)
    , m_hooks(std::move(hooks))
    , m_timing(timing)
{
}

bool Agent::startTurn(std::string text, std::vector<std::string> paths)
{
    if (m_busy)
        return false;
    m_busy = true;
    asio::co_spawn(m_io, runTurn(randomUuid(), std::move(text), std::move(paths)), asio::detached);
    return true;
}

void Agent::decide(const std::string& id, bool approve, std::optional<std::string> reason)
{
    auto it = m_pending.find(id);
    if (it == m_pending.end() || it->second->approved)
        return;
    it->second->approved = approve;
    it->second->reason = approve ? std::nullopt : std::move(reason);
    it->second->signal.cancel();
}

void Agent::modeChanged(ControlMode mode)
{
    if (mode != ControlMode::AutoPilot)
        return;
    for (auto& [id, clearance] : m_pending) {
        if (clearance->approved)
            continue;
        clearance->approved = true;
        clearance->signal.cancel();
    }
}

std::vector<ApprovalRequest> Agent::pendingRequests() const
{
    std::vector<const Clearance*> waiting;
    for (const auto& [id, clearance] : m_pending) {
        if (!clearance->approved)
            waiting.push_back(clearance.get());
    }
    std::sort(waiting.begin(), waiting.end(), [](const Clearance* a, const Clearance* b) { return a->order < b->order; });
    std::vector<ApprovalRequest> requests;
    for (const Clearance* clearance : waiting)
        requests.push_back(clearance->request);
    return requests;
}

void Agent::denyAllPending(const std::string& reason)
{
    for (auto& [id, clearance] : m_pending) {
        if (clearance->approved)
            continue;
        clearance->approved = false;
        clearance->reason = reason;
        clearance->signal.cancel();
    }
}

awaitable<RenderedFrame> Agent::renderOnWorker(FrameScene scene)
{
    // The worker renders its own copy of the scene, then hands the result back on the I/O thread,
    // where it wakes this coroutine by cancelling the job's timer.
    struct RenderJob {
        explicit RenderJob(asio::io_context& io)
            : done(io, asio::steady_timer::time_point::max())
        {
        }
        asio::steady_timer done;
        std::optional<RenderedFrame> frame;
        std::exception_ptr error;
        bool finished = false;
    };
    auto job = std::make_shared<RenderJob>(m_io);
    asio::post(m_renderPool, [job, scene = std::move(scene), &io = m_io] {
        std::optional<RenderedFrame> frame;
        std::exception_ptr error;
        try {
            frame = renderFrame(scene);
        } catch (...) {
            error = std::current_exception();
        }
        asio::post(io, [job, frame = std::move(frame), error]() mutable {
            job->frame = std::move(frame);
            job->error = error;
            job->finished = true;
            job->done.cancel();
        });
    });
    while (!job->finished) {
        boost::system::error_code ignored;
        co_await job->done.async_wait(asio::redirect_error(use_awaitable, ignored));
    }
    if (job->error)
        std::rethrow_exception(job->error);
    co_return std::move(*job->frame);
}

awaitable<void> Agent::pause(std::chrono::milliseconds duration)
{
    asio::steady_timer timer(m_io, duration);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ignored));
}

awaitable<void> Agent::say(const std::string& turnId, const std::string& text)
{
    // Stream the reply a few words at a time, as a model would.
    size_t start = 0;
    int words = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        bool end = i == text.size();
        if (!end && text[i] != ' ' && text[i] != '\n')
            continue;
        if (!end && ++words < 3)
            continue;
        size_t stop = end ? i : i + 1;
        if (stop > start) {
            m_hooks.broadcast(outgoing::chatDelta(turnId, text.substr(start, stop - start)));
            co_await pause(m_timing.deltaGap);
        }
        start = stop;
        words = 0;
    }
}

void Agent::logAction(LogEntry entry)
{
    m_hooks.broadcast(outgoing::actionLogged(entry));
}

awaitable<void> Agent::runTurn(std::string turnId, std::string text, std::vector<std::string> paths)
{
    m_hooks.broadcast(outgoing::chatStart(turnId));
    std::string failure;
    try {
        co_await runTurnBody(turnId, text, paths);
    } catch (const std::exception& error) {
        failure = std::string("the agent stopped: ") + error.what();
    }
    if (!failure.empty()) {
        logLine(failure);
        m_hooks.broadcast(outgoing::chatError(turnId, failure));
    }
    m_busy = false;
}

awaitable<void> Agent::runTurnBody(const std::string& turnId, const std::string& text, const std::vector<std::string>& paths)
{
    std::vector<Command> commands;
    for (auto& command : parseInstruction(text)) {
        if (command.kind == CommandKind::Demo) {
            for (auto& step : demoScript())
                commands.push_back(std::move(step));
        } else {
            commands.push_back(std::move(command));
        }
    }
    auto unknown = std::find_if(commands.begin(), commands.end(), [](const Command& c) { return c.kind == CommandKind::Unknown; });
    bool help = std::any_of(commands.begin(), commands.end(), [](const Command& c) { return c.kind == CommandKind::Help; });
    if (commands.empty() || unknown != commands.end() || help) {
        // An instruction with no command in it (only separators or filler words) gets the help too.
        std::string reply = unknown == commands.end() ? std::string() : "I don't know how to " + inQuotes(unknown->original) + " yet. ";
        co_await say(turnId, reply + helpText());
        m_hooks.broadcast(outgoing::chatDone());
        co_return;
    }

    if (!paths.empty())
        co_await say(turnId, "Scope: " + std::to_string(paths.size()) + (paths.size() == 1 ? " linked path. " : " linked paths. "));

    for (const auto& command : commands) {
        StepOutcome outcome = co_await runStep(turnId, command);
        if (outcome.kind == StepOutcome::Kind::Failed) {
            m_hooks.broadcast(outgoing::chatError(turnId, outcome.message));
            co_return;
        }
        if (outcome.kind == StepOutcome::Kind::Denied) {
            co_await say(turnId, "Stopping here: " + outcome.message + ".");
            m_hooks.broadcast(outgoing::chatDone());
            co_return;
        }
    }
    co_await say(turnId, "Done.");
    m_hooks.broadcast(outgoing::chatDone());
}

awaitable<Agent::StepOutcome> Agent::runStep(const std::string& turnId, const Command& command)
{
    std::string deviceId;
    switch (command.kind) {
    case CommandKind::BootWeb:
        deviceId = m_deck.allocateDeviceId("web");
        break;
    case CommandKind::AttachAndroid:
        deviceId = m_deck.allocateDeviceId("android");
        break;
    case CommandKind::AttachIos:
        deviceId = m_deck.allocateDeviceId("ios");
        break;
    case CommandKind::Detach: {
        SimDevice* device = m_deck.resolve(command.argument);
        if (!device)
            co_return StepOutcome { StepOutcome::Kind::Failed, "no session matches " + inQuotes(command.argument) };
        deviceId = device->info.id;
        break;
    }
    default: {
        std::string hint = command.deviceHint;
        if (command.kind == CommandKind::Navigate && hint.empty())
            hint = "web";
        SimDevice* device = m_deck.resolve(hint);
        if (!device) {
            if (m_deck.devices().empty())
                co_return StepOutcome { StepOutcome::Kind::Failed, sessionHelp() };
            co_return StepOutcome { StepOutcome::Kind::Failed, "no session matches " + inQuotes(hint) };
        }
        if (command.kind == CommandKind::Navigate && device->info.platform != "web")
            co_return StepOutcome { StepOutcome::Kind::Failed,
                "“go to” works on web sessions only; " + device->info.id + " is " + device->info.platform };
        deviceId = device->info.id;
        m_deck.setCurrent(deviceId);
        break;
    }
    }

    m_hooks.broadcast(outgoing::chatToolUse(turnId, toolName(command.kind)));
    std::string summary = actionSummary(command, deviceId);
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    co_await say(turnId, summary + "… ");
    co_return co_await perform(turnId, command, deviceId);
}

awaitable<Agent::StepOutcome> Agent::perform(const std::string& turnId, const Command& command, const std::string& deviceId)
{
    std::string type(actionType(command.kind));
    std::string summary = actionSummary(command, deviceId);
    bool gated = needsClearance(m_deck.mode(), type);
    if (gated) {
        ApprovalRequest request { randomUuid(), { type, deviceId }, summary };
        auto clearance = std::make_shared<Clearance>(m_io, request, m_nextOrder++);
        m_pending.emplace(request.id, clearance);
        logLine("clearance requested: " + summary);
        m_hooks.broadcast(outgoing::approvalRequested(request));
        co_await say(turnId, "awaiting clearance… ");
        if (!clearance->approved) {
            boost::system::error_code settled;
            co_await clearance->signal.async_wait(asio::redirect_error(use_awaitable, settled));
        }
        m_pending.erase(request.id);
        m_recentlySettled.push_back(request.id);
        if (m_recentlySettled.size() > kRecentlySettled)
            m_recentlySettled.pop_front();
        m_hooks.broadcast(outgoing::approvalResolved(request.id));
        if (!clearance->approved.value_or(false)) {
            ActionError error { "denied", "the operator denied this action", clearance->reason };
            logAction({ randomUuid(), epochMillis(), { type, deviceId }, true, summary, 0, ActionResult::failure(error) });
            std::string message = "the operator denied " + summary;
            if (clearance->reason && !clearance->reason->empty())
                message += " (" + *clearance->reason + ")";
            co_return StepOutcome { StepOutcome::Kind::Denied, message };
        }
        co_await say(turnId, "cleared. ");
    }

    int64_t at = epochMillis();
    auto started = std::chrono::steady_clock::now();
    Execution execution;
    if (needsSession(command.kind) && !m_deck.find(deviceId)) {
        // The session ended while the action waited for clearance.
        execution.result = ActionResult::failure({ "device_gone", "session " + deviceId + " has ended", std::nullopt });
    } else {
        execution = co_await execute(command, deviceId);
    }
    auto durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    bool ok = execution.result.ok();
    std::string failure = ok ? std::string() : describeFailure(execution.result);
    logAction({ randomUuid(), at, { type, deviceId }, gated, summary, durationMs, std::move(execution.result) });
    if (!ok)
        co_return StepOutcome { StepOutcome::Kind::Failed, summary + " failed: " + failure };
    if (!execution.report.empty())
        co_await say(turnId, execution.report + " ");
    co_return StepOutcome {};
}

awaitable<Agent::Execution> Agent::execute(const Command& command, const std::string& deviceId)
{
    switch (command.kind) {
    case CommandKind::BootWeb: {
        co_await pause(150ms);
        SimDevice& device = m_deck.add(makeWebDevice(deviceId, command.argument));
        device.lastAction = "boot_web";
        logLine("session attached: " + deviceId + " (" + device.info.name + ")");
        m_hooks.devicesChanged();
        co_return Execution { ActionResult::ack(), "Web session " + deviceId + " is live at " + command.argument + "." };
    }
    case CommandKind::AttachAndroid:
    case CommandKind::AttachIos: {
        co_await pause(200ms);
        bool android = command.kind == CommandKind::AttachAndroid;
        SimDevice& device = m_deck.add(android ? makeAndroidDevice(deviceId, command.flutter) : makeIosDevice(deviceId, command.flutter));
        device.lastAction = android ? "attach_android" : "attach_ios";
        logLine("session attached: " + deviceId + " (" + device.info.name + ")");
        m_hooks.devicesChanged();
        co_return Execution { ActionResult::ack(), device.info.name + " is attached as " + deviceId + "." };
    }
    case CommandKind::Detach: {
        m_deck.remove(deviceId);
        logLine("session detached: " + deviceId);
        m_hooks.devicesChanged();
        co_return Execution { ActionResult::ack(), deviceId + " is detached." };
    }
    default:
        break;
    }

    SimDevice* device = m_deck.find(deviceId);
    std::vector<Element> elements = screenElements(*device);
    switch (command.kind) {
    case CommandKind::Navigate: {
        co_await pause(120ms);
        device = m_deck.find(deviceId);
        device->url = command.argument;
        device->info.name = "Chromium · " + hostOf(command.argument);
        device->scroll = 0;
        device->pressed.clear();
        device->focused.clear();
        device->fieldText.clear();
        device->lastAction = "navigate " + hostOf(command.argument);
        ++device->screenVersion;
        m_hooks.devicesChanged();
        co_return Execution { ActionResult::ack(), deviceId + " now shows " + command.argument + "." };
    }
    case CommandKind::Tap:
    case CommandKind::Fail: {
        std::string target = command.kind == CommandKind::Fail ? "Launch sequence" : command.argument;
        auto element = findElement(elements, target);
        co_await pause(60ms);
        if (!element) {
            co_return Execution { ActionResult::failure({ "element_not_found", "no element matches " + inQuotes(target),
                                      deviceId + " shows: " + labelsOf(elements) }),
                {} };
        }
        device = m_deck.find(deviceId);
        device->pressed = element->id;
        if (element->role == "textfield")
            device->focused = element->id;
        device->lastAction = "tap " + inQuotes(element->label);
        ++device->screenVersion;
        co_return Execution { ActionResult::ack(), "Tapped " + inQuotes(element->label) + "." };
    }
    case CommandKind::TypeText: {
        co_await pause(80ms);
        device = m_deck.find(deviceId);
        device->focused = "email";
        device->fieldText = command.argument;
        device->lastAction = "type " + inQuotes(command.argument);
        ++device->screenVersion;
        co_return Execution { ActionResult::ack(), "Typed it into the Email field." };
    }
    case CommandKind::Scroll: {
        co_await pause(60ms);
        device = m_deck.find(deviceId);
        double before = device->scroll;
        double step = device->info.viewport.height / 3;
        device->scroll = std::clamp(device->scroll + (command.argument == "up" ? -step : step), 0.0, device->info.viewport.height / 2);
        device->lastAction = "scroll " + command.argument;
        if (device->scroll != before)
            ++device->screenVersion;
        co_return Execution { ActionResult::ack(), device->scroll == before ? "Already at the end." : "Scrolled." };
    }
    case CommandKind::Screenshot: {
        if (device->screenshotVersion == device->screenVersion)
            co_return Execution { ActionResult::imageUnchanged(), "Nothing changed since the last screenshot." };
        uint64_t version = device->screenVersion;
        FrameScene scene = nextFrameScene(*device);
        RenderedFrame frame = co_await renderOnWorker(std::move(scene));
        if ((device = m_deck.find(deviceId))) {
            device->screenshotVersion = version;
            device->screenshotElements = elements;
        }
        std::string report = "Captured " + std::to_string(frame.width) + "×" + std::to_string(frame.height) + ".";
        co_return Execution { ActionResult::image(toEncodedImage(frame)), report };
    }
    case CommandKind::UiTree: {
        auto count = static_cast<int64_t>(elements.size()) + 1;
        co_return Execution { ActionResult::tree(treeMode(device->info), count, treeText(*device, elements)),
            std::to_string(count) + " nodes in the " + treeMode(device->info) + " tree." };
    }
    case CommandKind::Layout: {
        Json layout = layoutOf(*device, elements);
        std::string report = "Layout: " + layout["summary"].get<std::string>() + ".";
        co_return Execution { ActionResult::layout(std::move(layout)), report };
    }
    case CommandKind::Tokens:
        co_return Execution { ActionResult::tokens(designTokens(device->info)), "Read the design tokens." };
    case CommandKind::Compare: {
        if (!device->screenshotVersion) {
            co_return Execution {
                ActionResult::failure({ "no_baseline", "no screenshot to compare with", "take a screenshot of " + deviceId + " first" }), {}
            };
        }
        Json comparison = compareScreens(*device, elements);
        bool identical = comparison["identical"].get<bool>();
        co_return Execution { ActionResult::comparison(std::move(comparison)),
            identical ? "The screen matches the last screenshot." : "The screen differs from the last screenshot." };
    }
    case CommandKind::WaitFor: {
        if (command.argument.empty()) {
            co_await pause(500ms);
            co_return Execution { ActionResult::other("wait", "wait", Json { { "waitedMs", 500 } }), "Waited half a second." };
        }
        auto started = std::chrono::steady_clock::now();
        for (;;) {
            device = m_deck.find(deviceId);
            if (!device)
                co_return Execution { ActionResult::failure({ "device_gone", "session " + deviceId + " has ended", std::nullopt }), {} };
            auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            if (auto element = findElement(screenElements(*device), command.argument)) {
                co_return Execution { ActionResult::other("wait", "wait",
                                          Json { { "for", command.argument }, { "found", element->id }, { "waitedMs", waited.count() } }),
                    inQuotes(element->label) + " is on screen." };
            }
            if (waited >= 1000ms) {
                co_return Execution { ActionResult::failure({ "timeout", inQuotes(command.argument) + " did not appear within 1000 ms",
                                          deviceId + " shows: " + labelsOf(screenElements(*device)) }),
                    {} };
            }
            co_await pause(100ms);
        }
    }
    default:
        break;
    }
    co_return Execution { ActionResult::failure({ "unsupported", "this action is not supported", std::nullopt }), {} };
}

} // namespace vellumcord
