#include "agent/gate.hpp"

#include "agent/clearance.hpp"
#include "agent/command_table.hpp"
#include "agent/commands.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace vellumcord {

using asio::awaitable;
using asio::use_awaitable;

struct ClearanceGate::Pending {
    Pending(asio::io_context& io, ApprovalRequest request, uint64_t order, std::chrono::milliseconds timeout)
        : request(std::move(request))
        , order(order)
        , signal(io, timeout)
    {
    }
    ApprovalRequest request;
    uint64_t order;            // requests are shown in the order they were made
    asio::steady_timer signal; // runs out with the wait; cancelled when the request is settled
    std::optional<ClearanceVerdict> verdict;
    std::optional<std::string> reason;
};

// One device's actions: the one running holds the lane, the others wait in order. A waiter's
// timer is cancelled when the lane passes to it.
struct ClearanceGate::Lane {
    bool busy = false;
    std::deque<std::shared_ptr<asio::steady_timer>> waiting;

    void release()
    {
        if (waiting.empty()) {
            busy = false;
            return;
        }
        auto next = std::move(waiting.front());
        waiting.pop_front();
        next->cancel(); // the lane stays busy: it is the next action's now
    }
};

namespace {

// Hands the lane on however the action ends, even when its handler throws.
struct LaneHold {
    std::function<void()> release;
    ~LaneHold() { release(); }
};

} // namespace

std::string timeoutReason(std::chrono::milliseconds timeout)
{
    if (timeout.count() % 1000 == 0)
        return "no decision within " + std::to_string(timeout.count() / 1000) + " s";
    return "no decision within " + std::to_string(timeout.count()) + " ms";
}

ClearanceGate::ClearanceGate(
    asio::io_context& io, DeckState& deck, DeviceDrivers& drivers, GateListener& listener, std::chrono::milliseconds timeout)
    : m_io(io)
    , m_deck(deck)
    , m_drivers(drivers)
    , m_listener(listener)
    , m_timeout(timeout)
{
}

awaitable<ClearanceOutcome> ClearanceGate::clear(const ClearanceAsk& ask)
{
    ClearanceOutcome outcome;
    if (!needsClearance(m_deck.mode(), ask.action.type))
        co_return outcome;
    if (ask.whenNoOperator == WhenNoOperator::Fail && !operatorPresent()) {
        logLine("clearance refused, no operator connected: " + ask.summary);
        outcome.verdict = ClearanceVerdict::NoOperator;
        co_return outcome;
    }

    ApprovalRequest request { randomUuid(), ask.action, ask.summary };
    auto pending = std::make_shared<Pending>(m_io, request, m_nextOrder++, m_timeout);
    m_pending.emplace(request.id, pending);
    logLine("clearance requested: " + ask.summary);
    m_listener.clearanceRequested(request);
    if (ask.onHeld)
        co_await ask.onHeld(request.id);
    if (!pending->verdict) {
        boost::system::error_code settled;
        co_await pending->signal.async_wait(asio::redirect_error(use_awaitable, settled));
        if (!pending->verdict) {
            // The wait ran out with nobody deciding.
            pending->verdict = ClearanceVerdict::TimedOut;
            pending->reason = timeoutReason(m_timeout);
            logLine("clearance timed out: " + ask.summary);
        }
    }
    m_pending.erase(request.id);
    m_recentlySettled.push_back(request.id);
    if (m_recentlySettled.size() > kRecentlySettled)
        m_recentlySettled.pop_front();
    m_listener.clearanceSettled(request.id);

    outcome.verdict = *pending->verdict;
    outcome.reason = pending->reason;
    outcome.requestId = request.id;
    std::optional<ActionError> error;
    if (outcome.verdict == ClearanceVerdict::Denied || outcome.verdict == ClearanceVerdict::TimedOut)
        error = ActionError { "denied", "the operator denied this action", outcome.reason };
    else if (outcome.verdict == ClearanceVerdict::Cancelled)
        error = ActionError { "cancelled", "the agent withdrew this action before the operator decided", std::nullopt };
    if (error)
        m_listener.actionLogged({ randomUuid(), epochMillis(), ask.action, true, ask.summary, 0, ActionResult::failure(*error) });
    co_return outcome;
}

void ClearanceGate::decide(const std::string& requestId, bool approve, std::optional<std::string> reason)
{
    auto it = m_pending.find(requestId);
    if (it == m_pending.end() || it->second->verdict)
        return;
    settle(*it->second, approve ? ClearanceVerdict::Approved : ClearanceVerdict::Denied, approve ? std::nullopt : std::move(reason));
}

bool ClearanceGate::withdraw(const std::string& requestId)
{
    auto it = m_pending.find(requestId);
    if (it == m_pending.end() || it->second->verdict)
        return false;
    logLine("clearance withdrawn: " + it->second->request.summary);
    settle(*it->second, ClearanceVerdict::Cancelled, std::nullopt);
    return true;
}

void ClearanceGate::modeChanged(ControlMode mode)
{
    if (mode != ControlMode::AutoPilot)
        return;
    for (auto& [id, pending] : m_pending) {
        if (!pending->verdict && releasedByAutoPilot(pending->request.action.type))
            settle(*pending, ClearanceVerdict::Approved, std::nullopt);
    }
}

void ClearanceGate::denyAllPending(const std::string& reason)
{
    for (auto& [id, pending] : m_pending) {
        if (!pending->verdict)
            settle(*pending, ClearanceVerdict::Denied, reason);
    }
}

void ClearanceGate::settle(Pending& pending, ClearanceVerdict verdict, std::optional<std::string> reason)
{
    pending.verdict = verdict;
    pending.reason = std::move(reason);
    pending.signal.cancel();
}

size_t ClearanceGate::pendingCount() const
{
    return static_cast<size_t>(std::count_if(m_pending.begin(), m_pending.end(), [](const auto& entry) { return !entry.second->verdict; }));
}

std::vector<ApprovalRequest> ClearanceGate::pendingRequests() const
{
    std::vector<const Pending*> waiting;
    for (const auto& [id, pending] : m_pending) {
        if (!pending->verdict)
            waiting.push_back(pending.get());
    }
    std::sort(waiting.begin(), waiting.end(), [](const Pending* a, const Pending* b) { return a->order < b->order; });
    std::vector<ApprovalRequest> requests;
    for (const Pending* pending : waiting)
        requests.push_back(pending->request);
    return requests;
}

namespace {

// Text typed into an element its card could not name might be a password the card would show.
bool carriesText(const Command& command)
{
    return command.kind == CommandKind::TypeText || command.kind == CommandKind::FillForm;
}

} // namespace

awaitable<std::optional<ActionResult>> ClearanceGate::aimAt(
    Command& command, const std::string& deviceId, const std::function<std::string(const Command&)>& summaryOf)
{
    auto session = m_deck.find(deviceId);
    if (command.kind == CommandKind::Unknown || !specOf(command.kind).aims || !session)
        co_return std::nullopt;
    int64_t at = epochMillis();
    std::optional<ActionError> refused;
    if (command.fields.empty()) {
        Aimed aimed { command.aim, std::nullopt };
        Resolution found = co_await session->confirm(aimed, command.fallback);
        if (found.ok())
            command.aimed = found.element;
        else if (found.error.code != "element_not_found" || carriesText(command))
            refused = found.error;
    }
    for (auto& field : command.fields) {
        Aimed aimed { field.aim, std::nullopt };
        Resolution found = co_await session->confirm(aimed);
        if (found.ok())
            field.aimed = found.element;
        else if (!refused)
            refused = found.error;
    }
    if (!refused)
        co_return std::nullopt;
    ActionResult result = ActionResult::failure(*refused);
    m_listener.actionLogged(
        { randomUuid(), at, { std::string(actionType(command.kind)), deviceId }, false, summaryOf(command), epochMillis() - at, result });
    co_return result;
}

awaitable<ActionOutcome> ClearanceGate::perform(const Command& command, const std::string& deviceId, const std::string& summary, bool gated)
{
    // Lanes nobody holds or waits for go; ids are never reused, so one that comes back starts anew.
    std::erase_if(m_lanes, [](const auto& entry) { return !entry.second->busy && entry.second->waiting.empty(); });
    auto& slot = m_lanes[deviceId];
    if (!slot)
        slot = std::make_shared<Lane>();
    std::shared_ptr<Lane> lane = slot;
    if (lane->busy) {
        auto turn = std::make_shared<asio::steady_timer>(m_io, asio::steady_timer::time_point::max());
        lane->waiting.push_back(turn);
        boost::system::error_code handedOver;
        co_await turn->async_wait(asio::redirect_error(use_awaitable, handedOver));
    } else {
        lane->busy = true;
    }
    // Only the lane is touched when the action ends: the hold may outlive the gate when the daemon
    // stops with an action under way.
    LaneHold hold { [lane] { lane->release(); } };

    std::string type(actionType(command.kind));
    int64_t at = epochMillis();
    auto started = std::chrono::steady_clock::now();
    ActionOutcome execution;
    if (needsSession(command.kind) && !m_deck.find(deviceId)) {
        // The session ended while the action waited for clearance or for its turn.
        execution.result = sessionGone(deviceId);
    } else {
        CommandContext context { m_deck, m_drivers, [this] { m_listener.devicesChanged(); }, m_projectScope };
        auto session = m_deck.find(deviceId);
        std::string name = session ? session->info().name : std::string();
        execution = co_await specOf(command.kind).handle(context, command, deviceId);
        // What the action did can rename the session (a page that opened a dialog says so).
        if (session && m_deck.find(deviceId) == session && session->info().name != name)
            m_listener.devicesChanged();
    }
    auto durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    m_listener.actionLogged({ randomUuid(), at, { type, deviceId }, gated, summary, durationMs, execution.result });
    co_return execution;
}

} // namespace vellumcord
