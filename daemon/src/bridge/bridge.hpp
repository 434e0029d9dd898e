#pragma once

// The daemon's side of the bridge protocol: greets every client, answers its requests, and keeps
// every client informed of sessions, mode, clearances, logged actions and the agent's turns.

#include "agent/agent.hpp"
#include "agent/deck.hpp"
#include "agent/gate.hpp"
#include "bridge/operator_key.hpp"
#include "bridge/relay.hpp"
#include "bridge/server.hpp"
#include "mcp/deck_tools.hpp"
#include "mcp/service.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace vellumcord {

class Bridge final : public ConnectionHandler, private AgentListener, private GateListener {
public:
    // `maxMessageBytes`: the clients' queue bound; no logged action is sent larger than that.
    // `clearanceTimeout`: how long an action waits for the operator's decision before it is denied.
    // With an `operatorKey`, only a client that proves it holds the key may clear, change the
    // mode, chat or hold the relay; without one, every client may, as a daemon started by hand.
    Bridge(asio::io_context& io, DeviceDrivers& drivers, size_t maxMessageBytes = QueueLimits::kDefaultMaxQueuedBytes,
        std::chrono::milliseconds clearanceTimeout = kDefaultClearanceTimeout, std::optional<OperatorKey> operatorKey = std::nullopt,
        McpLimits mcpLimits = {});

    // The MCP endpoint the listener serves at /mcp; its port is set once the listener is bound.
    McpService& mcp() { return m_mcp; }

    void connectionOpened(const std::shared_ptr<Connection>& connection) override;
    void textReceived(const std::shared_ptr<Connection>& connection, std::string_view text) override;
    void connectionClosed(const std::shared_ptr<Connection>& connection) override;

    // Closes every connection and settles pending clearances; used on shutdown.
    void shutdown();

    // Attaches `count` simulated phones, Android and iOS in turn ("android-1", "ios-1",
    // "android-2", …), one after the other; each joins the deck and every client is sent the new
    // list, as when the agent attaches one. No action is logged: nobody asked for them.
    void bootAtStart(unsigned count);

    // The deck and the gate every agent goes through; an operator counts as present while
    // operatorLinked() says so.
    DeckState& deck() { return m_deck; }
    ClearanceGate& gate() { return m_gate; }

    // Whether the operator can answer a clearance now: with a key, a connection that proved it is
    // open; without one, any client is.
    bool operatorLinked() const;
    // The project scope uploads are checked against: the one an open connection sent last;
    // nullopt when no open connection has sent one.
    std::optional<ProjectScope> projectScope() const;

private:
    // What the agent says, to every client.
    void turnStarted(const std::string& turnId) override;
    void replied(const std::string& turnId, std::string_view text) override;
    void toolUsed(const std::string& turnId, std::string_view tool) override;
    void turnFailed(const std::string& turnId, std::string_view message) override;
    void turnDone() override;
    void clearanceRequested(const ApprovalRequest& request) override;
    void clearanceSettled(const std::string& requestId) override;
    void actionLogged(const LogEntry& entry) override;
    void devicesChanged() override;

    void broadcast(const std::string& message);
    void captureFrame(const std::shared_ptr<Connection>& connection, const std::string& deviceId);
    asio::awaitable<void> deliverFrame(std::shared_ptr<DeviceSession> session, std::string deviceId);
    asio::awaitable<void> bootPhones(unsigned count);
    void enableRelay(const std::string& relayUrl, const std::string& token);
    void proveOperator(const std::shared_ptr<Connection>& connection, std::string_view proof);
    // Whether this connection may send the operator's messages; logs the refusal of `what`.
    bool fromOperator(const Connection& connection, std::string_view what) const;

    asio::io_context& m_io;
    DeviceDrivers& m_drivers;
    size_t m_maxMessageBytes;
    // One id for the whole run of the daemon, so a page can tell a reconnection to the same daemon
    // from a new daemon.
    const std::string m_sessionId;
    DeckState m_deck;
    ClearanceGate m_gate;
    Agent m_agent;
    std::map<uint64_t, std::shared_ptr<Connection>> m_connections;
    const std::optional<OperatorKey> m_operatorKey;
    // With a key: the challenge each open connection was sent, and the connections that answered it.
    std::map<uint64_t, std::string> m_challenges;
    std::set<uint64_t> m_operators;
    // Each connection's project scope, kept until it closes, with the order it came in.
    struct ScopeOf {
        ProjectScope scope;
        uint64_t order = 0;
    };
    std::map<uint64_t, ScopeOf> m_scopes;
    uint64_t m_nextScopeOrder = 0;
    // The one throttle of frames: devices with a capture under way, and the clients waiting for
    // it. One capture per device at a time however many clients poll; a client that asks again
    // while it waits is not counted twice, so slow captures (a real browser's) never pile up.
    std::map<std::string, std::vector<std::weak_ptr<Connection>>> m_capturing;
    RelayLink m_relay;
    DeckTools m_tools;
    McpService m_mcp;
};

} // namespace vellumcord
