#pragma once

// What the MCP endpoint asks of the tools behind it: their list, and one call at a time per
// request. The endpoint owns the sessions, the streams and the progress notifications; the host
// owns what a tool does.

#include "core/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

// One MCP session as its tools see it.
struct McpCaller {
    std::string sessionId;
    // The `clientInfo.name` of its initialize, as the agent sent it (shown on clearance cards).
    std::string clientName;
    // The device this session worked on last: a call without `device` goes there, so that one
    // agent's call never lands on another agent's device.
    std::string lastDevice;
};

// One tools/call while it runs.
class ToolCall {
public:
    ToolCall(std::shared_ptr<McpCaller> caller, std::string tool, Json arguments)
        : m_caller(std::move(caller))
        , m_tool(std::move(tool))
        , m_arguments(std::move(arguments))
    {
    }
    ToolCall(const ToolCall&) = delete;
    ToolCall& operator=(const ToolCall&) = delete;

    const std::string& tool() const { return m_tool; }
    const Json& arguments() const { return m_arguments; }
    McpCaller& caller() { return *m_caller; }

    // The host says when the call starts and stops waiting for the operator's clearance; while it
    // waits, a client that asked for progress is sent some every 10 s.
    void waitingForClearance(bool waiting)
    {
        if (m_waiting == waiting)
            return;
        m_waiting = waiting;
        if (m_waitingChanged)
            m_waitingChanged(waiting);
    }
    bool waiting() const { return m_waiting; }

    // Called once when the call is cancelled while it runs (the client cancelled it, its session
    // ended, or its stream closed); the host withdraws what it waits for. Its result, if any
    // comes, is not sent.
    void onCancel(std::function<void()> handler)
    {
        if (m_cancelled) {
            handler();
            return;
        }
        m_cancelHandlers.push_back(std::move(handler));
    }
    bool cancelled() const { return m_cancelled; }

    // The endpoint's side.
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        auto handlers = std::move(m_cancelHandlers);
        m_cancelHandlers.clear();
        for (auto& handler : handlers)
            handler();
    }
    void setWaitingChanged(std::function<void(bool)> handler) { m_waitingChanged = std::move(handler); }

private:
    std::shared_ptr<McpCaller> m_caller;
    std::string m_tool;
    Json m_arguments;
    bool m_waiting = false;
    bool m_cancelled = false;
    std::vector<std::function<void()>> m_cancelHandlers;
    std::function<void(bool)> m_waitingChanged;
};

class ToolHost {
public:
    virtual ~ToolHost() = default;
    // The `tools` array of a tools/list result.
    virtual Json tools() const = 0;
    virtual bool offers(std::string_view tool) const = 0;
    // Runs a call of a tool it offers and returns its CallToolResult (a failure is a result with
    // `isError`, never an exception).
    virtual boost::asio::awaitable<Json> call(std::shared_ptr<ToolCall> call) = 0;
};

// A CallToolResult of one text block.
Json textResult(std::string text, bool isError = false);

} // namespace vellumcord
