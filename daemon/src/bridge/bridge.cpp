/*
 * Turns each client's messages into calls on the deck, gate, agent and relay, and sends what those
 * report to every open client. State kept per connection sits in maps keyed by its number, and
 * closing the connection removes its entries. With an operator key, a client starts as an
 * observer, and its operator messages are dropped until it answers the challenge in its greeting.
 * Device frames differ from the broadcasts: they go only to the clients that asked. The maps have
 * no lock, so calls into the bridge must not overlap.
 */
#include "bridge/bridge.hpp"

#include "bridge/protocol.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace vellumcord {

namespace {

// Merges one lambda per message type into a single callable for std::visit. A type in the variant
// that no lambda accepts does not compile, so a new message needs its branch in textReceived.
template<class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};
template<class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

// Members are built in the order the class declares them, not the order listed here, so the deck
// and the gate must stay declared before the agent and the tools that are built on them. The gate
// and the agent receive this object as their listener while it is still under construction.
Bridge::Bridge(asio::io_context& io, DeviceDrivers& drivers, size_t maxMessageBytes, std::chrono::milliseconds clearanceTimeout,
    std::optional<OperatorKey> operatorKey, McpLimits mcpLimits)
    : m_io(io)
    , m_drivers(drivers)
    , m_maxMessageBytes(maxMessageBytes)
    , m_sessionId(randomUuid())
    , m_gate(io, m_deck, drivers, static_cast<GateListener&>(*this), clearanceTimeout)
    , m_agent(io, m_deck, m_gate, static_cast<AgentListener&>(*this))
    , m_operatorKey(std::move(operatorKey))
    , m_relay(io, [this](bool connected, const std::optional<std::string>& error) { broadcast(outgoing::relayStatus(connected, error)); })
    , m_tools(m_deck, m_gate)
    , m_mcp(io, m_tools, 0, mcpLimits)
{
    // With a key only a proven connection can decide, so only one counts as the operator's presence.
    m_gate.setOperatorPresent([this] { return operatorLinked(); });
    // The gate is given functions rather than values, so each call sees the connections as they
    // are at that moment.
    m_gate.setProjectScope([this] { return projectScope(); });
}

std::optional<ProjectScope> Bridge::projectScope() const
{
    // Without a key no connection is the operator's: nobody may open the project's files.
    if (!m_operatorKey)
        return std::nullopt;
    const ScopeOf* latest = nullptr;
    // The highest order number wins among proven connections. If client 3 sends a scope, then
    // client 5, then client 3 again, the orders left are 2 and 1 and client 3's counts; when
    // client 3 closes, client 5's applies again.
    for (const auto& [number, scope] : m_scopes) {
        if (m_operators.contains(number) && (!latest || scope.order > latest->order))
            latest = &scope;
    }
    if (!latest)
        return std::nullopt;
    return latest->scope;
}

void Bridge::connectionOpened(const std::shared_ptr<Connection>& connection)
{
    m_connections.emplace(connection->number(), connection);
    logLine("client " + std::to_string(connection->number()) + " connected (" + std::to_string(m_connections.size()) + " open)");
    std::optional<std::string> challenge;
    if (m_operatorKey) {
        challenge = operatorChallenge();
        // Kept so that proveOperator can check the answer against the challenge this very
        // connection was sent.
        m_challenges[connection->number()] = *challenge;
    }
    connection->send(outgoing::hello(m_sessionId, m_deck.mode(), challenge));
    // A page that comes back keeps its cards: it learns which were settled while it was away, and
    // a page that comes new learns what still waits.
    for (const auto& id : m_gate.recentlySettled())
        connection->send(outgoing::approvalResolved(id));
    for (const auto& request : m_gate.pendingRequests())
        connection->send(outgoing::approvalRequested(request));
}

void Bridge::connectionClosed(const std::shared_ptr<Connection>& connection)
{
    // Read before the maps are edited, so that the last log line appears only when this closing
    // ends the operator's presence, not when another operator is still connected.
    const bool wasLinked = operatorLinked();
    m_connections.erase(connection->number());
    m_challenges.erase(connection->number());
    m_operators.erase(connection->number());
    // A scope lasts as long as the connection that sent it.
    m_scopes.erase(connection->number());
    logLine("client " + std::to_string(connection->number()) + " disconnected (" + std::to_string(m_connections.size()) + " open)");
    // Requests waiting for clearance keep waiting: the next operator to connect is shown them.
    if (wasLinked && !operatorLinked() && m_gate.pendingCount() > 0)
        logLine("no operator connected: " + std::to_string(m_gate.pendingCount()) + " clearance(s) wait for the next one");
}

void Bridge::textReceived(const std::shared_ptr<Connection>& connection, std::string_view text)
{
    auto message = parseClientMessage(text);
    if (!message)
        return; // Invalid JSON, an unknown type or a missing member: ignored, the client stays.
    std::visit(Overloaded {
                   [&](const incoming::RequestDevices&) { connection->send(outgoing::devices(m_deck.deviceInfos())); },
                   [&](const incoming::EnableRelay& relay) {
                       if (fromOperator(*connection, "enableRelay"))
                           enableRelay(relay.relayUrl, relay.token);
                   },
                   [&](const incoming::DisableRelay&) {
                       if (fromOperator(*connection, "disableRelay"))
                           m_relay.disable();
                   },
                   [&](const incoming::Chat& chat) {
                       if (!fromOperator(*connection, "chat"))
                           return;
                       // A message that arrives during a turn is dropped, not queued.
                       if (!m_agent.startTurn(chat.text, chat.paths))
                           logLine("chat ignored: the agent is still working on the previous message");
                   },
                   [&](const incoming::Decide& decide) {
                       if (fromOperator(*connection, "decide"))
                           m_gate.decide(decide.id, decide.approve, decide.reason);
                   },
                   [&](const incoming::SetMode& setMode) {
                       if (!fromOperator(*connection, "setMode"))
                           return;
                       if (setMode.mode != m_deck.mode())
                           logLine(std::string("control mode: ") + std::string(modeText(setMode.mode)));
                       // The deck takes the new mode before the clients and the gate are told, so
                       // whatever they trigger reads the new value. This runs even when the mode
                       // is unchanged; only the log line is skipped then.
                       m_deck.setMode(setMode.mode);
                       broadcast(outgoing::modeChanged(setMode.mode));
                       m_gate.modeChanged(setMode.mode);
                   },
                   [&](const incoming::CaptureFrame& capture) { captureFrame(connection, capture.device); },
                   [&](const incoming::OperatorProof& proof) { proveOperator(connection, proof.proof); },
                   [&](const incoming::ProjectScope& scope) {
                       logLine("client " + std::to_string(connection->number())
                           + " set the project scope: " + std::to_string(scope.paths.size()) + " linked path(s)");
                       // Stored from any client, proven or not, because projectScope filters when
                       // it reads. A scope sent before the proof therefore starts to count once
                       // the proof is accepted. A later scope from the same client replaces the
                       // earlier one and takes a new order number.
                       m_scopes[connection->number()] = ScopeOf { ProjectScope { scope.paths }, m_nextScopeOrder++ };
                   },
               },
        *message);
}

bool Bridge::fromOperator(const Connection& connection, std::string_view what) const
{
    // Without a key every connection passes.
    if (!m_operatorKey || m_operators.contains(connection.number()))
        return true;
    logLine("client " + std::to_string(connection.number()) + " is not the operator: " + std::string(what) + " ignored");
    return false;
}

void Bridge::proveOperator(const std::shared_ptr<Connection>& connection, std::string_view proof)
{
    // A daemon without a key asks for no proof, and one sent anyway changes nothing.
    if (!m_operatorKey)
        return;
    const auto number = connection->number();
    const auto challenge = m_challenges.find(number);
    if (challenge == m_challenges.end())
        return;
    // The proof is checked against both this run's session id and the connection's own challenge.
    if (!m_operatorKey->accepts(m_sessionId, challenge->second, proof)) {
        // A wrong proof takes back what a right one gave: the connection is an observer from here on.
        m_operators.erase(number);
        logLine("client " + std::to_string(number) + " sent a wrong operator proof: it stays an observer");
        return;
    }
    // The insertion reports whether the connection was new to the set, so a repeated proof is
    // logged once but acknowledged each time.
    if (m_operators.insert(number).second)
        logLine("client " + std::to_string(number) + " proved it is the operator");
    connection->send(outgoing::operatorAccepted());
}

bool Bridge::operatorLinked() const
{
    return m_operatorKey ? !m_operators.empty() : !m_connections.empty();
}

void Bridge::turnStarted(const std::string& turnId)
{
    broadcast(outgoing::chatStart(turnId));
}

void Bridge::replied(const std::string& turnId, std::string_view text)
{
    broadcast(outgoing::chatDelta(turnId, text));
}

void Bridge::toolUsed(const std::string& turnId, std::string_view tool)
{
    broadcast(outgoing::chatToolUse(turnId, tool));
}

void Bridge::turnFailed(const std::string& turnId, std::string_view message)
{
    broadcast(outgoing::chatError(turnId, message));
}

void Bridge::turnDone()
{
    broadcast(outgoing::chatDone());
}

void Bridge::clearanceRequested(const ApprovalRequest& request)
{
    broadcast(outgoing::approvalRequested(request));
}

void Bridge::clearanceSettled(const std::string& requestId)
{
    broadcast(outgoing::approvalResolved(requestId));
}

void Bridge::actionLogged(const LogEntry& entry)
{
    // Results are cut to what a client's queue takes: one over its bound would drop the client.
    broadcast(outgoing::actionLogged(entry, m_maxMessageBytes));
}

void Bridge::devicesChanged()
{
    // The whole list is sent, not the change, so a client needs no earlier list to make sense of
    // it.
    broadcast(outgoing::devices(m_deck.deviceInfos()));
}

void Bridge::broadcast(const std::string& message)
{
    // Copy first: a send may drop a client that fell behind, which edits the map. The message is
    // one buffer shared by every client's queue.
    auto connections = m_connections;
    auto shared = std::make_shared<const std::string>(message);
    for (auto& [number, connection] : connections)
        connection->send(shared);
}

void Bridge::captureFrame(const std::shared_ptr<Connection>& connection, const std::string& deviceId)
{
    auto session = m_deck.find(deviceId);
    if (!session)
        return; // Not a live session: nothing to show.
    // An entry in the map means a capture is under way. If A asks and B asks before the frame is
    // ready, only A's request starts a capture, B joins the list, and both receive the same frame.
    auto [capture, first] = m_capturing.try_emplace(deviceId);
    auto& waiting = capture->second;
    for (const auto& weak : waiting) {
        if (weak.lock() == connection)
            return; // This client's frame of the device is on its way.
    }
    waiting.push_back(connection);
    if (first)
        asio::co_spawn(m_io, deliverFrame(std::move(session), deviceId), asio::detached);
}

// The session and the id are taken by value, so they live in the coroutine while it is suspended,
// even if the deck drops the session meanwhile.
asio::awaitable<void> Bridge::deliverFrame(std::shared_ptr<DeviceSession> session, std::string deviceId)
{
    std::string message;
    try {
        message = outgoing::frame(deviceId, co_await session->captureFrame());
    } catch (const std::exception& error) {
        // A failure leaves the message empty and goes on, because the entry in m_capturing must
        // still be removed; otherwise later requests for this device would wait on a capture that
        // has ended.
        logLine("frame of " + deviceId + " failed: " + error.what());
    }
    auto shared = std::make_shared<const std::string>(std::move(message));
    // The list is taken out of the map before anything is sent, so a request arriving from here on
    // starts a fresh capture, and the loop runs over a list nobody else can edit.
    auto waiting = m_capturing.extract(deviceId);
    if (waiting.empty() || shared->empty())
        co_return;
    for (auto& weak : waiting.mapped()) {
        // The list holds weak pointers, so waiting for a frame does not keep a closed connection
        // alive; one that is gone is skipped.
        if (auto connection = weak.lock())
            connection->sendFrame(deviceId, shared);
    }
}

void Bridge::enableRelay(const std::string& relayUrl, const std::string& token)
{
    if (token.empty()) {
        // Never reached from the page, which does not enable the relay without a token.
        m_relay.stop();
        logLine("relay: needs an access token");
        broadcast(outgoing::relayStatus(false, std::string("relay needs an access token")));
        return;
    }
    m_relay.enable(relayUrl, token);
}

void Bridge::bootAtStart(unsigned count)
{
    if (count > 0)
        asio::co_spawn(m_io, bootPhones(count), asio::detached);
}

asio::awaitable<void> Bridge::bootPhones(unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        // Even positions are Android and odd ones iOS, so a count of 3 gives Android, iOS,
        // Android.
        const std::string platform = i % 2 == 0 ? "android" : "ios";
        const std::string id = m_deck.allocateDeviceId(platform);
        DeviceDrivers::Started started = co_await m_drivers.attachPhone(id, platform, false);
        // Each start is awaited before the next begins, and a phone that fails is skipped without
        // stopping the rest.
        if (!started.session) {
            logLine("session " + id + " did not start at start-up");
            continue;
        }
        m_deck.add(started.session);
        logLine("session attached at start-up: " + id + " (" + started.session->info().name + ")");
        devicesChanged();
    }
}

void Bridge::shutdown()
{
    m_relay.stop();
    m_mcp.shutdown();
    // Pending clearances are denied while the connections are still open, so what the gate reports
    // about them can still be broadcast.
    m_gate.denyAllPending("the daemon is shutting down");
    m_deck.closeAll();
    // Closing works on a copy, as in broadcast, because connectionClosed erases from
    // m_connections.
    auto connections = m_connections;
    for (auto& [number, connection] : connections)
        connection->close();
}

} // namespace vellumcord
