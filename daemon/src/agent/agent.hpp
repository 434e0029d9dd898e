#pragma once

// The scripted agent: turns plain commands into device actions, has each cleared and performed by
// the clearance gate, and streams its reply. One turn runs at a time.

#include "agent/command.hpp"
#include "agent/deck.hpp"
#include "agent/gate.hpp"
#include "core/records.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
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

protected:
    ~AgentListener() = default;
};

struct AgentTiming {
    std::chrono::milliseconds deltaGap { 40 }; // between streamed pieces of a reply
};

class Agent {
public:
    Agent(asio::io_context& io, DeckState& deck, ClearanceGate& gate, AgentListener& listener, AgentTiming timing = {});
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    bool busy() const { return m_busy; }

    // Starts a turn for a chat message. Returns false, and does nothing, while a turn runs.
    bool startTurn(std::string text, std::vector<std::string> paths);

private:
    struct StepOutcome;

    asio::awaitable<void> runTurn(std::string turnId, std::string text, std::vector<std::string> paths);
    asio::awaitable<void> runTurnBody(const std::string& turnId, const std::string& text, const std::vector<std::string>& paths);
    asio::awaitable<StepOutcome> runStep(const std::string& turnId, const Command& command);
    asio::awaitable<StepOutcome> perform(const std::string& turnId, const Command& written, const std::string& deviceId);
    asio::awaitable<void> say(const std::string& turnId, std::string text);

    asio::io_context& m_io;
    DeckState& m_deck;
    ClearanceGate& m_gate;
    AgentListener& m_listener;
    AgentTiming m_timing;
    bool m_busy = false;
    // The session this agent used last: its commands without "on …" work on it. Other agents keep
    // their own.
    std::string m_lastUsed;
};

// The one-line description of an action, shown on clearance cards and log rows.
std::string actionSummary(const Command& command, const std::string& deviceId);

} // namespace vellumcord
