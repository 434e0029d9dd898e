#pragma once

// The daemon's MCP endpoint without its sockets: the Streamable HTTP rules of the session-based
// revisions (Host and Origin, methods, media types, sessions, JSON-RPC), the sessions with their
// cap and idle expiry, and the SSE stream of each tools/call with its progress. The HTTP
// connection feeds it requests and writes what it answers; everything runs on the one I/O thread.

#include "core/json.hpp"
#include "mcp/tool_host.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumcord {

namespace asio = boost::asio;

inline constexpr std::string_view kMcpLatestRevision = "2025-11-25";
// The revisions served, newest first; a client's version that is one of them is answered with
// itself, any other with the newest.
bool isServedRevision(std::string_view revision);

struct McpLimits {
    // Sessions kept at once: a new one past it ends the least recently used without a call under way.
    unsigned maxSessions = 8;
    std::chrono::seconds idleExpiry { 600 };
    // tools/call under way (each holds its connection while it waits), per session and in all.
    unsigned callsPerSession = 4;
    unsigned callsInAll = 16;
    std::chrono::seconds progressEvery { 10 };
};

// One HTTP request to /mcp, its fields as they came (absent ones empty).
struct McpHttpRequest {
    std::string method; // "POST", "DELETE", "GET", …
    std::string host;
    std::vector<std::string> origins; // every Origin field
    std::string accept;
    std::string contentType;
    std::optional<std::string> sessionId;
    std::optional<std::string> protocolVersion;
    std::string body;
};

// The events of one tools/call's SSE stream: JSON-RPC messages, then the end (after the response,
// or without one when the call was cancelled).
class McpCallStream {
public:
    // Called whenever a message is added or the stream ends.
    void setWake(std::function<void()> wake) { m_wake = std::move(wake); }
    // The messages added since the last take.
    std::deque<std::string> take() { return std::exchange(m_messages, {}); }
    bool ended() const { return m_ended; }
    // The client closed the stream before it ended: there is no resumption, so the call is
    // cancelled (its clearance withdrawn).
    void clientGone();

    // The service's side.
    void push(std::string message);
    void end();
    void setGone(std::function<void()> gone) { m_gone = std::move(gone); }

private:
    void wake()
    {
        if (m_wake)
            m_wake();
    }
    std::deque<std::string> m_messages;
    bool m_ended = false;
    std::function<void()> m_wake;
    std::function<void()> m_gone;
};

struct McpReply {
    unsigned status = 200;
    std::string body;                      // a JSON text; empty for 202
    std::string contentType;               // "application/json" when there is a body
    std::string sessionId;                 // initialize: the Mcp-Session-Id of the new session
    std::string allow;                     // 405: the methods served
    std::shared_ptr<McpCallStream> stream; // tools/call: answered as text/event-stream
};

class McpService {
public:
    McpService(asio::io_context& io, ToolHost& tools, uint16_t port, McpLimits limits = {});
    ~McpService();
    McpService(const McpService&) = delete;
    McpService& operator=(const McpService&) = delete;

    McpReply handle(const McpHttpRequest& request);

    // The bridge's port, for the Host and Origin rules (known once the listener is bound).
    void setPort(uint16_t port) { m_port = port; }

    size_t sessionCount() const { return m_sessions.size(); }
    // Ends every session and cancels their calls; used on shutdown.
    void shutdown();

private:
    struct Session;
    struct Call;

    McpReply post(const McpHttpRequest& request);
    McpReply initialize(const Json& id, const Json& params);
    McpReply answer(Session& session, const Json& id, const std::string& method, const Json& params);
    McpReply callTool(Session& session, const Json& id, const Json& params);
    void notification(Session& session, const std::string& method, const Json& params);
    McpReply endSession(const McpHttpRequest& request);
    void endSession(const std::string& id, std::string_view why);
    void cancelCall(Session& session, const std::string& key);
    void makeRoom();
    void expireIdle();
    void scheduleSweep();
    void sendProgress(const std::shared_ptr<Call>& call);

    asio::io_context& m_io;
    ToolHost& m_tools;
    uint16_t m_port;
    McpLimits m_limits;
    std::map<std::string, std::shared_ptr<Session>> m_sessions;
    unsigned m_callsInAll = 0;
    uint64_t m_clock = 0;          // orders sessions by last use
    unsigned m_sessionNumbers = 0; // names sessions in the log (their ids are never logged)
    asio::steady_timer m_sweep;
    bool m_stopped = false;
};

} // namespace vellumcord
