#include "agent/agent.hpp"

#include "agent/command_table.hpp"
#include "agent/commands.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/worker.hpp"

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

struct Agent::StepOutcome {
    enum class Kind { Done, Failed, Denied } kind = Kind::Done;
    std::string message;
};

namespace {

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

} // namespace

std::string actionSummary(const Command& command, const std::string& deviceId)
{
    if (command.kind == CommandKind::Unknown)
        return command.original;
    return specOf(command.kind).summary(command, deviceId);
}

Agent::Agent(asio::io_context& io, DeckState& deck, ClearanceGate& gate, AgentListener& listener, AgentTiming timing)
    : m_io(io)
    , m_deck(deck)
    , m_gate(gate)
    , m_listener(listener)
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

awaitable<void> Agent::say(const std::string& turnId, std::string text)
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
            m_listener.replied(turnId, std::string_view(text).substr(start, stop - start));
            co_await sleepFor(m_timing.deltaGap);
        }
        start = stop;
        words = 0;
    }
}

awaitable<void> Agent::runTurn(std::string turnId, std::string text, std::vector<std::string> paths)
{
    m_listener.turnStarted(turnId);
    std::string failure;
    try {
        co_await runTurnBody(turnId, text, paths);
    } catch (const std::exception& error) {
        failure = std::string("the agent stopped: ") + error.what();
    }
    if (!failure.empty()) {
        logLine(failure);
        m_listener.turnFailed(turnId, failure);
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
        m_listener.turnDone();
        co_return;
    }

    if (!paths.empty())
        co_await say(turnId, "Scope: " + std::to_string(paths.size()) + (paths.size() == 1 ? " linked path. " : " linked paths. "));

    for (const auto& command : commands) {
        StepOutcome outcome = co_await runStep(turnId, command);
        if (outcome.kind == StepOutcome::Kind::Failed) {
            m_listener.turnFailed(turnId, outcome.message);
            co_return;
        }
        if (outcome.kind == StepOutcome::Kind::Denied) {
            co_await say(turnId, "Stopping here: " + outcome.message + ".");
            m_listener.turnDone();
            co_return;
        }
    }
    co_await say(turnId, "Done.");
    m_listener.turnDone();
}

awaitable<Agent::StepOutcome> Agent::runStep(const std::string& turnId, const Command& command)
{
    const CommandSpec& spec = specOf(command.kind);
    if (spec.target == CommandTarget::None)
        co_return StepOutcome {};
    auto target = targetDevice(m_deck, command, m_lastUsed);
    if (!target) {
        const TargetMiss& miss = target.error();
        switch (miss.kind) {
        case TargetMiss::Kind::NoSessions:
            co_return StepOutcome { StepOutcome::Kind::Failed, sessionHelp() };
        case TargetMiss::Kind::NoMatch:
            co_return StepOutcome { StepOutcome::Kind::Failed, "no session matches " + inQuotes(miss.selector) };
        case TargetMiss::Kind::NotWeb:
            co_return StepOutcome { StepOutcome::Kind::Failed,
                inQuotes(spec.words[0]) + " works on web sessions only; " + miss.deviceId + " is " + miss.platform };
        }
    }
    if (auto problem = argumentProblem(command))
        co_return StepOutcome { StepOutcome::Kind::Failed, *problem };
    std::string deviceId = *target;
    if (spec.target == CommandTarget::Session || spec.target == CommandTarget::WebSession)
        m_lastUsed = deviceId;

    m_listener.toolUsed(turnId, toolName(command.kind));
    StepOutcome outcome = co_await perform(turnId, command, deviceId);
    // A session this command started is the one it goes on with, even one whose first page failed.
    if (spec.target == CommandTarget::NewSession && m_deck.find(deviceId))
        m_lastUsed = deviceId;
    co_return outcome;
}

awaitable<Agent::StepOutcome> Agent::perform(const std::string& turnId, const Command& written, const std::string& deviceId)
{
    std::string type(actionType(written.kind));
    // The card and the announcement name the element the command aims at, as the tree names it.
    Command command = written;
    std::function<std::string(const Command&)> summaryOf = [&deviceId](const Command& c) { return actionSummary(c, deviceId); };
    if (auto refused = co_await m_gate.aimAt(command, deviceId, summaryOf))
        co_return StepOutcome { StepOutcome::Kind::Failed, actionSummary(command, deviceId) + " failed: " + describeFailure(*refused) };
    std::string summary = actionSummary(command, deviceId);
    std::string announced = summary;
    announced[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(announced[0])));
    co_await say(turnId, announced + "… ");
    ClearanceAsk ask;
    ask.action = { type, deviceId };
    ask.summary = summary;
    ask.onHeld = [this, &turnId](const std::string&) { return say(turnId, "awaiting clearance… "); };
    ClearanceOutcome clearance = co_await m_gate.clear(ask);
    if (!clearance.cleared()) {
        std::string message = "the operator denied " + summary;
        if (clearance.reason && !clearance.reason->empty())
            message += " (" + *clearance.reason + ")";
        co_return StepOutcome { StepOutcome::Kind::Denied, message };
    }
    if (clearance.gated())
        co_await say(turnId, "cleared. ");

    ActionOutcome execution = co_await m_gate.perform(command, deviceId, summary, clearance.gated());
    bool ok = execution.result.ok();
    std::string failure = ok ? std::string() : describeFailure(execution.result);
    if (!ok)
        co_return StepOutcome { StepOutcome::Kind::Failed, summary + " failed: " + failure };
    if (!execution.report.empty())
        co_await say(turnId, execution.report + " ");
    co_return StepOutcome {};
}

} // namespace vellumcord
