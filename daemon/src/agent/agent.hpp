#pragma once

// The scripted agent: turns plain commands into device actions, asks for clearance under the
// control mode, logs every action and streams its reply. One turn runs at a time.

#include "agent/command.hpp"
#include "agent/deck.hpp"
#include "core/records.hpp"
#include "devices/device.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

namespace asio = boost::asio;

// What the agent tells the operators as it happens; the bridge writes each as a message to every
// client.
class AgentListener {
public:
    virtual void turnStarted(const std::string& turnId) = 0;
    virtual void replied(const std::string& turnId, std::string_view text) = 0; // one streamed piece of the reply
    virtual void toolUsed(const std::string& turnId, std::string_view tool) = 0;
    virtual void turnFailed(const std::string& turnId, std::string_view message) = 0;
    virtual void turnDone() = 0;
    virtual void clearanceRequested(const ApprovalRequest& request) = 0;
    virtual void clearanceSettled(const std::string& requestId) = 0;
    virtual void actionLogged(const LogEntry& entry) = 0;
    virtual void devicesChanged() = 0; // the session list or a session's details changed

protected:
    ~AgentListener() = default;
};

struct AgentTiming {
    std::chrono::milliseconds deltaGap { 40 }; // between streamed pieces of a reply
};

class Agent {
public:
    Agent(asio::io_context& io, DeckState& deck, DeviceDrivers& drivers, AgentListener& listener, AgentTiming timing = {});
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    bool busy() const { return m_busy; }

    // Starts a turn for a chat message. Returns false, and does nothing, while a turn runs.
    bool startTurn(std::string text, std::vector<std::string> paths);

    // Settles a pending clearance. Unknown ids are ignored.
    void decide(const std::string& id, bool approve, std::optional<std::string> reason);

    // Under "auto-pilot" nothing waits: requests still pending are approved.
    void modeChanged(ControlMode mode);

    // Denies every pending request with this reason (no operator left to decide, or shutting down).
    void denyAllPending(const std::string& reason);

    size_t pendingCount() const { return m_pending.size(); }

    // The requests still waiting for clearance, oldest first.
    std::vector<ApprovalRequest> pendingRequests() const;
    // The ids of the requests settled most recently, oldest first (at most kRecentlySettled), so
    // that a client that reconnects can drop the cards it still shows for them.
    const std::deque<std::string>& recentlySettled() const { return m_recentlySettled; }
    static constexpr size_t kRecentlySettled = 128;

private:
    struct Clearance;
    struct StepOutcome;

    asio::awaitable<void> runTurn(std::string turnId, std::string text, std::vector<std::string> paths);
    asio::awaitable<void> runTurnBody(const std::string& turnId, const std::string& text, const std::vector<std::string>& paths);
    asio::awaitable<StepOutcome> runStep(const std::string& turnId, const Command& command);
    asio::awaitable<StepOutcome> perform(const std::string& turnId, const Command& command, const std::string& deviceId);
    asio::awaitable<void> say(const std::string& turnId, const std::string& text);
    void logAction(LogEntry entry);

    asio::io_context& m_io;
    DeckState& m_deck;
    DeviceDrivers& m_drivers;
    AgentListener& m_listener;
    AgentTiming m_timing;
    bool m_busy = false;
    std::map<std::string, std::shared_ptr<Clearance>> m_pending;
    std::deque<std::string> m_recentlySettled;
    uint64_t m_nextOrder = 0;
};

// The one-line description of an action, shown on clearance cards and log rows.
std::string actionSummary(const Command& command, const std::string& deviceId);

} // namespace vellumcord
