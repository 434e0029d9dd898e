#pragma once

// The one clearance gate every agent goes through: it holds an action back under the control mode
// until the operator decides, shows it as a card ("approvalRequested", "approvalResolved"), logs
// what was denied, and performs the cleared action on its device, one action at a time per device,
// logging each. The scripted agent and the agents that call the daemon's tools share it, so both
// are cleared, shown and logged the same way.

#include "core/compat.hpp"

#include "agent/command.hpp"
#include "agent/deck.hpp"
#include "agent/upload_scope.hpp"
#include "core/records.hpp"
#include "devices/device.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumcord {

namespace asio = boost::asio;

// What the gate tells the operators; the bridge writes each as a message to every client.
class GateListener {
public:
    virtual void clearanceRequested(const ApprovalRequest& request) = 0;
    virtual void clearanceSettled(const std::string& requestId) = 0;
    virtual void actionLogged(const LogEntry& entry) = 0;
    virtual void devicesChanged() = 0; // the session list or a session's details changed

protected:
    ~GateListener() = default;
};

inline constexpr std::chrono::seconds kDefaultClearanceTimeout { 600 };

// What a held action does while nobody is there to decide it.
enum class WhenNoOperator {
    Wait, // it waits for the next operator to connect (the scripted agent: its turn began with one)
    Fail, // it is refused at once, without a card (an agent calling a tool must not hang on a closed cockpit)
};

// How the gate let an action through, or why it did not.
enum class ClearanceVerdict {
    NotHeld,    // the control mode lets it run without asking
    Approved,   // the operator approved it (or switched to "auto-pilot" while it waited)
    Denied,     // the operator denied it; `reason` is theirs, when they gave one
    TimedOut,   // nobody decided in time: denied with the reason "no decision within 600 s"
    Cancelled,  // the caller withdrew it before a decision
    NoOperator, // WhenNoOperator::Fail and no operator was present: never shown, nothing logged
};

struct ClearanceOutcome {
    ClearanceVerdict verdict = ClearanceVerdict::NotHeld;
    std::optional<std::string> reason; // Denied (when given) and TimedOut
    std::string requestId;             // the card's id; empty when the action was not held

    // Whether the action may run now.
    bool cleared() const { return verdict == ClearanceVerdict::NotHeld || verdict == ClearanceVerdict::Approved; }
    // Whether it went through the operator's clearance: its log entry is "gated".
    bool gated() const { return !requestId.empty(); }
};

// One action presented for clearance. The caller keeps it alive until `clear` returns.
struct ClearanceAsk {
    DeviceAction action; // its type decides whether the mode holds it; its device shows on the card
    std::string summary; // the card's line, and the log row's when it is denied or withdrawn
    WhenNoOperator whenNoOperator = WhenNoOperator::Wait;
    // Run once the card is shown ("approvalRequested" sent), before the wait, with the request's id:
    // the scripted agent says "awaiting clearance…", a tool call keeps the id to withdraw itself.
    // A decision that arrives meanwhile is kept.
    std::function<asio::awaitable<void>(const std::string& requestId)> onHeld;
};

class ClearanceGate {
public:
    // `timeout`: how long a held action waits for a decision before it is denied.
    ClearanceGate(asio::io_context& io, DeckState& deck, DeviceDrivers& drivers, GateListener& listener,
        std::chrono::milliseconds timeout = kDefaultClearanceTimeout);
    ClearanceGate(const ClearanceGate&) = delete;
    ClearanceGate& operator=(const ClearanceGate&) = delete;

    // Whether an operator is there to decide (set by the bridge: a client of its own is open).
    // Unset: always.
    void setOperatorPresent(std::function<bool()> present) { m_operatorPresent = std::move(present); }
    bool operatorPresent() const { return !m_operatorPresent || m_operatorPresent(); }
    // The project scope uploads are checked against (set by the bridge). Unset: none, so every
    // upload is refused.
    void setProjectScope(std::function<std::optional<ProjectScope>()> scope) { m_projectScope = std::move(scope); }

    // Waits until the action may run or will not. A denial, a time-out and a withdrawal send
    // "approvalResolved" and log the action failed ("denied", "denied", "cancelled"); an approval
    // sends "approvalResolved" and leaves the logging to `perform`.
    asio::awaitable<ClearanceOutcome> clear(const ClearanceAsk& ask);

    // Settles a pending request. Unknown or already settled ids are ignored.
    void decide(const std::string& requestId, bool approve, std::optional<std::string> reason);
    // The caller gave up on a pending request: its `clear` returns Cancelled. Returns false when
    // the id is not pending (unknown, or already decided).
    bool withdraw(const std::string& requestId);
    // Under "auto-pilot" nothing waits: requests still pending are approved, except those always
    // held (code to run in a page), which wait for the operator's own decision.
    void modeChanged(ControlMode mode);
    // Denies every pending request with this reason (shutting down).
    void denyAllPending(const std::string& reason);

    size_t pendingCount() const;
    // The requests still waiting for clearance, oldest first.
    std::vector<ApprovalRequest> pendingRequests() const;
    // The ids of the requests settled most recently, oldest first (at most kRecentlySettled), so
    // that a client that reconnects can drop the cards it still shows for them.
    const std::deque<std::string>& recentlySettled() const { return m_recentlySettled; }
    static constexpr size_t kRecentlySettled = 128;

    // Finds the elements an aiming command names on its session before its card is made, so that
    // the card names them (the command's `aimed`); the action checks them again before it acts. A
    // stale reference, a name several elements share or nothing focused to type into is refused
    // at once: the failed result is returned and logged, not gated, under `summaryOf` the command.
    // A name that nothing has is left to a tap (the page may still be loading), never to typing.
    asio::awaitable<std::optional<ActionResult>> aimAt(
        Command& command, const std::string& deviceId, const std::function<std::string(const Command&)>& summaryOf);

    // Runs a cleared command on `deviceId` and logs it ("actionLogged", gated or not). Actions on
    // one device run one at a time, in the order they arrive; a session that ended meanwhile fails
    // the action with "device_gone". The caller keeps the arguments alive until it returns.
    asio::awaitable<ActionOutcome> perform(const Command& command, const std::string& deviceId, const std::string& summary, bool gated);

    std::chrono::milliseconds timeout() const { return m_timeout; }

private:
    struct Pending;
    struct Lane;

    void settle(Pending& pending, ClearanceVerdict verdict, std::optional<std::string> reason);

    asio::io_context& m_io;
    DeckState& m_deck;
    DeviceDrivers& m_drivers;
    GateListener& m_listener;
    std::chrono::milliseconds m_timeout;
    std::function<bool()> m_operatorPresent;
    std::function<std::optional<ProjectScope>()> m_projectScope;
    std::map<std::string, std::shared_ptr<Pending>> m_pending;
    std::deque<std::string> m_recentlySettled;
    uint64_t m_nextOrder = 0;
    std::map<std::string, std::shared_ptr<Lane>> m_lanes; // per device: the action running and those queued
};

// "no decision within 600 s": the reason a held action is denied with when its wait runs out.
std::string timeoutReason(std::chrono::milliseconds timeout);

} // namespace vellumcord
