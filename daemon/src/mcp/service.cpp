/*
 * Serves MCP over HTTP: it screens requests, keeps the session table and runs tool calls as
 * coroutines on the io_context. handle() checks the headers and leads to post() or endSession();
 * post() parses the message and passes it to initialize(), notification() or answer(), which
 * starts calls through callTool(). A session holds its running calls by request id, and
 * m_callsInAll counts them over all sessions. Completion or cancellation, whichever comes first,
 * marks a call finished, removes it and lowers the count. Nothing here is locked, so everything
 * must run on the io_context's one thread.
 */
#include "mcp/service.hpp"

#include "core/log.hpp"
#include "mcp/http_rules.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <openssl/rand.h>

#include <algorithm>
#include <array>

#ifndef VELLUMCORD_DAEMON_VERSION
#define VELLUMCORD_DAEMON_VERSION "0"
#endif

namespace vellumcord {

namespace {

// A client that asks for a revision outside this list is offered kMcpLatestRevision in
// initialize(); one that names such a revision in the header is refused with 400.
constexpr std::array<std::string_view, 3> kServedRevisions { "2025-11-25", "2025-06-18", "2025-03-26" };
// What a request without MCP-Protocol-Version speaks.
constexpr std::string_view kRevisionWithoutHeader = "2025-03-26";

// JSON-RPC's codes, and the one the session rules use for a session this daemon does not know.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kSessionNotFound = -32001;
// Goes with status 503: the daemon is shutting down, or no session can make room for a new one.
constexpr int kUnavailable = -32000;

// No tool's arguments nest anywhere near this deep.
constexpr size_t kMaxNesting = 64;

constexpr std::string_view kInstructions
    = "This server drives the devices of the Vellumcord cockpit: web pages in a browser and simulated Android and iOS "
      "phones, which the operator watches live. Tools that change something wait until the operator clears the call "
      "in the cockpit (under its manual control mode every tool does), so a call may take minutes: allow long waits "
      "(reset your request timeout on progress, or set a long one). A denied call returns an error saying that nothing "
      "was done; a call made while nobody is at the cockpit fails at once. Devices are named by their session id "
      "(web-1, android-2, ios-1), as list_devices and the tools that start a session name them; `device` also takes a "
      "platform (web, android or ios) for its newest session. Without `device`, a call works on the device this "
      "session used last.";

// Header text need not be UTF-8, and printable() may cut a multi-byte character in half. The
// replace handler puts U+FFFD there, where the default would throw.
std::string serialize(const Json& message)
{
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// `id` is null when the request's own id could not be read, as JSON-RPC asks.
Json errorMessage(const Json& id, int code, std::string_view message)
{
    return Json { { "jsonrpc", "2.0" }, { "id", id }, { "error", { { "code", code }, { "message", message } } } };
}

McpReply jsonReply(unsigned status, const Json& message)
{
    McpReply reply;
    reply.status = status;
    reply.body = serialize(message);
    reply.contentType = "application/json";
    return reply;
}

McpReply errorReply(unsigned status, const Json& id, int code, std::string_view message)
{
    return jsonReply(status, errorMessage(id, code, message));
}

// 202 without a body, the answer to notifications and responses, which get no JSON-RPC reply.
McpReply accepted()
{
    McpReply reply;
    reply.status = 202;
    return reply;
}

// A tools/call answered at once: its stream holds the one response and ends.
McpReply streamed(const Json& message)
{
    McpReply reply;
    reply.stream = std::make_shared<McpCallStream>();
    reply.stream->push(serialize(message));
    reply.stream->end();
    return reply;
}

std::string randomSessionId()
{
    // 16 bytes from OpenSSL's generator become 32 hex digits. The id is all a client shows to use
    // a session, so it must not be guessable.
    std::array<unsigned char, 16> bytes {};
    // The exception leaves initialize() before the session is stored, so no half-made session
    // remains.
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1)
        throw std::runtime_error("no random bytes for a session id");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char byte : bytes) {
        id += kHex[byte >> 4];
        id += kHex[byte & 15];
    }
    return id;
}

// An agent's name as a log line may show it: printable, and short.
std::string printable(std::string_view text)
{
    std::string out;
    // Control characters become '?', so a client's name cannot break a log line in two. Bytes from
    // 0x80 up pass, which keeps UTF-8 names readable.
    for (char c : text.substr(0, 40))
        out += (static_cast<unsigned char>(c) >= ' ' && c != 0x7f) ? c : '?';
    return out;
}

// The request id as a key: JSON-RPC ids are strings or numbers, and 1 and "1" are different ids.
std::string idKey(const Json& id)
{
    // The quotes stay in the key: the number gives 1, the string gives "1".
    return serialize(id);
}

} // namespace

bool isServedRevision(std::string_view revision)
{
    return std::find(kServedRevisions.begin(), kServedRevisions.end(), revision) != kServedRevisions.end();
}

Json textResult(std::string text, bool isError)
{
    Json result { { "content", Json::array({ { { "type", "text" }, { "text", std::move(text) } } }) } };
    // Left out on success, since a missing isError means false.
    if (isError)
        result["isError"] = true;
    return result;
}

void McpCallStream::push(std::string message)
{
    // A message that comes after the end is dropped, so nothing follows the final response.
    if (m_ended)
        return;
    m_messages.push_back(std::move(message));
    wake();
}

void McpCallStream::end()
{
    if (m_ended)
        return;
    m_ended = true;
    // Once ended, a client that leaves has nothing left to cancel. Dropping the callback also
    // frees what it captured.
    m_gone = nullptr;
    wake();
}

void McpCallStream::clientGone()
{
    // The reader is gone, so nobody is to be woken any more.
    m_wake = nullptr;
    if (m_ended)
        return;
    // Set before the callback runs, because that leads through cancelCall() back to end(), which
    // then returns at once.
    m_ended = true;
    if (auto gone = std::exchange(m_gone, nullptr))
        gone();
}

// A client's session. A call is in `calls` exactly while it is under way; makeRoom() and
// expireIdle() read an empty map as permission to drop the session.
struct McpService::Session {
    // Names the session in log lines, which leave out the id a client could use it with.
    unsigned number = 0;
    std::shared_ptr<McpCaller> caller;
    std::string revision;
    // The time the idle sweep measures from.
    std::chrono::steady_clock::time_point lastUsed;
    // Drawn from m_clock, which rises by one with each use, so that two sessions cannot tie when
    // the least recently used is sought.
    uint64_t lastUse = 0;
    std::map<std::string, std::shared_ptr<Call>> calls;
};

// One tools/call under way. The session's map and the coroutine own it; timer and callbacks hold
// it weakly. After a cancel the coroutine alone keeps it alive until the tool returns.
struct McpService::Call {
    explicit Call(asio::io_context& io)
        : progress(io)
    {
    }
    std::string sessionId;
    std::string key;
    // Kept as JSON so that the response repeats the id with its own type; `key` is the same id
    // serialized.
    Json requestId;
    // Empty when the client gave no usable token, and then no progress is sent.
    std::optional<Json> progressToken;
    std::shared_ptr<ToolCall> call;
    std::shared_ptr<McpCallStream> stream;
    asio::steady_timer progress;
    std::chrono::steady_clock::time_point waitingSince;
    // Must rise with each notification, also across two waits of the same call.
    int64_t lastProgress = 0;
    // Goes from false to true once. Whoever sets it also lowers m_callsInAll, which keeps the
    // count right when completion and cancellation meet.
    bool finished = false;
};

McpService::McpService(asio::io_context& io, ToolHost& tools, uint16_t port, McpLimits limits)
    : m_io(io)
    , m_tools(tools)
    , m_port(port)
    , m_limits(limits)
    , m_sweep(io)
{
}

McpService::~McpService()
{
    shutdown();
}

McpReply McpService::handle(const McpHttpRequest& request)
{
    // A page a browser shows may reach 127.0.0.1 under a name of its own (DNS rebinding): only
    // loopback names with this port, and this port's own pages, are served.
    if (!isLoopbackHost(request.host, m_port)) {
        logLine("refused an MCP request for host " + printable(request.host));
        return errorReply(403, nullptr, kInvalidRequest, "Forbidden: the Host must be 127.0.0.1, localhost or [::1] with this port");
    }
    // A request without an Origin passes, since clients other than browsers commonly send none.
    // Several Origin fields are refused whatever they say.
    if (request.origins.size() > 1 || (request.origins.size() == 1 && !isOwnOrigin(request.origins.front(), m_port))) {
        logLine("refused an MCP request from origin "
            + (request.origins.size() > 1 ? std::string("(several)") : printable(request.origins.front())));
        return errorReply(403, nullptr, kInvalidRequest, "Forbidden: this origin may not use the MCP endpoint");
    }
    // GET is refused as well: this endpoint offers no stream apart from the one that answers a
    // call.
    if (request.method != "POST" && request.method != "DELETE") {
        McpReply reply = errorReply(405, nullptr, kInvalidRequest, "Method not allowed: POST a JSON-RPC message, or DELETE a session");
        reply.allow = "POST, DELETE";
        return reply;
    }
    if (request.protocolVersion && !isServedRevision(*request.protocolVersion))
        return errorReply(
            400, nullptr, kInvalidRequest, "Bad Request: unsupported MCP-Protocol-Version " + printable(*request.protocolVersion));
    // Comes before any session can be made. shutdown() empties the table only once, so a session
    // added later would not be ended by it.
    if (m_stopped)
        return errorReply(503, nullptr, kUnavailable, "The daemon is shutting down");
    if (request.method == "DELETE")
        return endSession(request);
    return post(request);
}

McpReply McpService::post(const McpHttpRequest& request)
{
    if (mediaType(request.contentType) != "application/json")
        return errorReply(415, nullptr, kInvalidRequest, "Unsupported Media Type: the body must be application/json");
    // Both are required because the kind of answer depends on the method: tools/call is answered
    // by an event stream, the others by plain JSON.
    if (!accepts(request.accept, "application/json") || !accepts(request.accept, "text/event-stream"))
        return errorReply(406, nullptr, kInvalidRequest, "Not Acceptable: the client must accept application/json and text/event-stream");

    // Counted on the raw text, before a parsed value exists: 64 levels pass, 65 are refused.
    if (nestingDepth(request.body) > kMaxNesting)
        return errorReply(
            400, nullptr, kInvalidRequest, "Invalid Request: arrays and objects nested deeper than " + std::to_string(kMaxNesting));
    // With exceptions turned off, bad JSON gives a discarded value, which is tested next.
    Json message = Json::parse(request.body, nullptr, false);
    if (message.is_discarded())
        return errorReply(400, nullptr, kParseError, "Parse error: the body is not JSON");
    if (message.is_array())
        return errorReply(400, nullptr, kInvalidRequest, "Invalid Request: batches are not accepted; send one message per request");
    if (!message.is_object() || message.value("jsonrpc", Json()) != "2.0")
        return errorReply(400, nullptr, kInvalidRequest, "Invalid Request: not a JSON-RPC 2.0 message");

    auto idField = message.find("id");
    // Strings and integers count as ids; null or 1.5 counts as none.
    bool hasId = idField != message.end() && (idField->is_string() || idField->is_number_integer());
    Json id = hasId ? *idField : Json(nullptr);
    auto methodField = message.find("method");
    bool hasMethod = methodField != message.end() && methodField->is_string();
    // Without a method the message has to be a response, which means an id together with a result
    // or an error.
    if (!hasMethod && !(hasId && (message.contains("result") || message.contains("error"))))
        return errorReply(400, id, kInvalidRequest, "Invalid Request: neither a request, a notification nor a response");
    Json params = message.value("params", Json::object());
    // Positional or malformed params become an empty object, so that the handlers can look up
    // members with value(), which throws on other types.
    if (!params.is_object())
        params = Json::object();

    std::string method = hasMethod ? methodField->get<std::string>() : std::string();
    // The one request that needs no session, hence handled before the session id is looked at.
    if (hasMethod && hasId && method == "initialize")
        return initialize(id, params);

    // The session-based revisions need the session; a stateless client's probe ends here too,
    // with a JSON-RPC error it can read before it falls back.
    if (!request.sessionId)
        return errorReply(400, id, kInvalidRequest, "Bad Request: no Mcp-Session-Id; send initialize first");
    auto found = m_sessions.find(*request.sessionId);
    if (found == m_sessions.end())
        return errorReply(404, id, kSessionNotFound, "Session not found: initialize again");
    // A copy of the pointer keeps the session alive while it is used below, whether or not it is
    // still in the table.
    auto session = found->second;
    // Renewed before the message is handled, so a ping or a notification keeps the session from
    // expiring too.
    session->lastUsed = std::chrono::steady_clock::now();
    session->lastUse = ++m_clock;

    if (!hasMethod)
        return accepted(); // a response to a request of ours: none are sent
    if (!hasId) {
        notification(*session, method, params);
        return accepted();
    }
    return answer(*session, id, method, params);
}

McpReply McpService::initialize(const Json& id, const Json& params)
{
    // Ends idle sessions if the table is full. It can fail when each session has a call under way,
    // which is why the size is checked again.
    makeRoom();
    if (m_sessions.size() >= m_limits.maxSessions)
        return errorReply(503, id, kUnavailable, "Too many MCP sessions have a call under way; try again when one has finished");

    auto session = std::make_shared<Session>();
    session->number = ++m_sessionNumbers;
    session->caller = std::make_shared<McpCaller>();
    session->caller->sessionId = randomSessionId();
    Json clientInfo = params.value("clientInfo", Json::object());
    if (clientInfo.is_object() && clientInfo.value("name", Json()).is_string())
        session->caller->clientName = clientInfo["name"].get<std::string>();
    // A missing, empty or non-string name becomes "agent", so that cards and log lines have
    // something to show.
    if (session->caller->clientName.empty())
        session->caller->clientName = "agent";
    Json asked = params.value("protocolVersion", Json());
    // A served revision is repeated to the client; otherwise it gets the latest one and decides
    // for itself whether to go on.
    session->revision
        = asked.is_string() && isServedRevision(asked.get<std::string>()) ? asked.get<std::string>() : std::string(kMcpLatestRevision);
    session->lastUsed = std::chrono::steady_clock::now();
    session->lastUse = ++m_clock;
    m_sessions.emplace(session->caller->sessionId, session);
    logLine("MCP session " + std::to_string(session->number) + " started for " + printable(session->caller->clientName) + " ("
        + session->revision + ", " + std::to_string(m_sessions.size()) + " open)");
    scheduleSweep();

    Json result {
        { "protocolVersion", session->revision },
        { "capabilities", { { "tools", { { "listChanged", false } } } } },
        { "serverInfo", { { "name", "vellumcord-daemon" }, { "title", "Vellumcord cockpit" }, { "version", VELLUMCORD_DAEMON_VERSION } } },
        { "instructions", kInstructions },
    };
    McpReply reply = jsonReply(200, Json { { "jsonrpc", "2.0" }, { "id", id }, { "result", std::move(result) } });
    // The client has to send this back as Mcp-Session-Id with its later messages.
    reply.sessionId = session->caller->sessionId;
    return reply;
}

McpReply McpService::answer(Session& session, const Json& id, const std::string& method, const Json& params)
{
    auto result = [&](Json value) { return jsonReply(200, Json { { "jsonrpc", "2.0" }, { "id", id }, { "result", std::move(value) } }); };
    if (method == "ping")
        return result(Json::object());
    if (method == "tools/list")
        return result(Json { { "tools", m_tools.tools() } });
    if (method == "tools/call")
        return callTool(session, id, params);
    // Status 200, because the HTTP exchange itself worked; the error is the JSON-RPC answer.
    return errorReply(200, id, kMethodNotFound, "Method not found: " + printable(method));
}

McpReply McpService::callTool(Session& session, const Json& id, const Json& params)
{
    // The checks come before the call is registered, so an early return has no count or map entry
    // to undo. A malformed call gets a JSON-RPC error, while a limit reached gives a tool result
    // with isError, which the agent can read and act on.
    Json name = params.value("name", Json());
    if (!name.is_string())
        return streamed(errorMessage(id, kInvalidParams, "Invalid params: tools/call needs the tool's name"));
    if (!m_tools.offers(name.get<std::string>()))
        return streamed(errorMessage(id, kInvalidParams, "Unknown tool: " + printable(name.get<std::string>())));
    Json arguments = params.value("arguments", Json::object());
    if (!arguments.is_object())
        return streamed(errorMessage(id, kInvalidParams, "Invalid params: arguments must be an object"));
    const std::string key = idKey(id);
    // emplace() further down would keep the first call under a repeated key, and the second would
    // be out of reach for a cancel.
    if (session.calls.contains(key))
        return streamed(errorMessage(id, kInvalidRequest, "Invalid Request: a call with this id is under way"));
    auto respond = [&](Json value) { return streamed(Json { { "jsonrpc", "2.0" }, { "id", id }, { "result", std::move(value) } }); };
    if (session.calls.size() >= m_limits.callsPerSession)
        return respond(textResult("Not started: " + std::to_string(m_limits.callsPerSession)
                + " calls of this session are under way already; wait for one to finish.",
            true));
    if (m_callsInAll >= m_limits.callsInAll)
        return respond(textResult("Not started: " + std::to_string(m_limits.callsInAll)
                + " calls are under way already, from all agents; wait for one to finish.",
            true));

    auto call = std::make_shared<Call>(m_io);
    call->sessionId = session.caller->sessionId;
    call->key = key;
    call->requestId = id;
    Json meta = params.value("_meta", Json::object());
    if (meta.is_object()) {
        Json token = meta.value("progressToken", Json());
        if (token.is_string() || token.is_number_integer())
            call->progressToken = token;
    }
    // Takes the session's own caller, so that lastDevice carries over from one call to the next.
    call->call = std::make_shared<ToolCall>(session.caller, name.get<std::string>(), std::move(arguments));
    call->stream = std::make_shared<McpCallStream>();
    // Entry and count go up together here and down together in cancelCall() or at the end of the
    // coroutine.
    session.calls.emplace(key, call);
    ++m_callsInAll;

    // The call owns the objects that store these callbacks; a strong pointer in them would form a
    // cycle and keep the call alive for good.
    std::weak_ptr<Call> weak = call;
    call->call->setWaitingChanged([this, weak](bool waiting) {
        auto call = weak.lock();
        if (!call || call->finished)
            return;
        if (!waiting) {
            call->progress.cancel();
            return;
        }
        // Each wait is timed from its own start, and the timer is armed only for a client that
        // gave a progress token.
        call->waitingSince = std::chrono::steady_clock::now();
        if (call->progressToken)
            sendProgress(call);
    });
    call->stream->setGone([this, weak] {
        auto call = weak.lock();
        if (!call || call->finished)
            return;
        // Looked up by id because the session may have ended since. A client that drops the stream
        // thereby cancels its call, and a held request can be withdrawn.
        auto found = m_sessions.find(call->sessionId);
        if (found != m_sessions.end())
            cancelCall(*found->second, call->key);
    });

    asio::co_spawn(
        m_io,
        [this, call]() -> asio::awaitable<void> {
            Json result;
            try {
                result = co_await m_tools.call(call->call);
            } catch (const std::exception& error) {
                // An exception let through here would skip the steps below, and the call would
                // count as under way from then on.
                result = textResult(std::string("The call failed inside the daemon: ") + error.what(), true);
            }
            // cancelCall() has already removed the call and lowered the count, so this return also
            // keeps the count from going down twice.
            if (call->finished)
                co_return; // cancelled: no response is sent
            // Set first, so that the waiting and client-gone callbacks return early from here on.
            call->finished = true;
            call->progress.cancel();
            call->stream->push(serialize(Json { { "jsonrpc", "2.0" }, { "id", call->requestId }, { "result", std::move(result) } }));
            call->stream->end();
            --m_callsInAll;
            auto found = m_sessions.find(call->sessionId);
            if (found != m_sessions.end()) {
                found->second->calls.erase(call->key);
                // Idle time runs from the end of the call. Otherwise a session whose call waited
                // long could expire right after the answer.
                found->second->lastUsed = std::chrono::steady_clock::now();
            }
        },
        asio::detached);

    McpReply reply;
    reply.stream = call->stream;
    return reply;
}

void McpService::sendProgress(const std::shared_ptr<Call>& call)
{
    // The next notification when the waited time reaches the next multiple of the interval.
    call->progress.expires_after(m_limits.progressEvery);
    // Weak, so that a pending timer does not prolong the life of a call that has ended.
    std::weak_ptr<Call> weak = call;
    call->progress.async_wait([weak, this](const boost::system::error_code& error) {
        auto call = weak.lock();
        // The state is checked besides the error because cancelling a timer cannot recall a
        // handler that is already queued.
        if (error || !call || call->finished || !call->call->waiting())
            return;
        auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - call->waitingSince).count();
        // Waited seconds, pushed up where needed to keep rising: if a first wait ended at 45, a
        // notice 15 seconds into a second one reports max(46, 15) = 46.
        call->lastProgress = std::max<int64_t>(call->lastProgress + 1, waited);
        Json notification { { "jsonrpc", "2.0" }, { "method", "notifications/progress" },
            { "params",
                { { "progressToken", *call->progressToken }, { "progress", call->lastProgress },
                    { "message", "waiting for the operator's clearance" } } } };
        call->stream->push(serialize(notification));
        // Arms the next round; the chain ends when the check above fails.
        sendProgress(call);
    });
}

void McpService::notification(Session& session, const std::string& method, const Json& params)
{
    if (method != "notifications/cancelled")
        return; // notifications/initialized and any other: nothing to do
    Json requestId = params.value("requestId", Json());
    // The id must have the type it was sent with, since "7" and 7 give different keys. An id
    // without a running call changes nothing.
    if (requestId.is_string() || requestId.is_number_integer())
        cancelCall(session, idKey(requestId));
}

void McpService::cancelCall(Session& session, const std::string& key)
{
    auto found = session.calls.find(key);
    if (found == session.calls.end())
        return;
    // This copy keeps the call alive once its map entry is gone.
    auto call = found->second;
    // `key` may refer to the entry erased here, as endSession() passes it straight from the map,
    // so it is not read afterwards.
    session.calls.erase(found);
    // Set before cancel(), whose hooks may lead back into this class and must find the call
    // finished.
    call->finished = true;
    --m_callsInAll;
    call->progress.cancel();
    call->call->cancel();
    // Ends the stream without a response; what the tool still returns is dropped by the coroutine.
    call->stream->end();
}

McpReply McpService::endSession(const McpHttpRequest& request)
{
    if (!request.sessionId)
        return errorReply(400, nullptr, kInvalidRequest, "Bad Request: no Mcp-Session-Id");
    if (!m_sessions.contains(*request.sessionId))
        return errorReply(404, nullptr, kSessionNotFound, "Session not found");
    endSession(*request.sessionId, "the client ended it");
    McpReply reply;
    reply.status = 200;
    return reply;
}

void McpService::endSession(const std::string& id, std::string_view why)
{
    auto found = m_sessions.find(id);
    if (found == m_sessions.end())
        return;
    // Keeps the session and its caller alive past the erase, for the loop and the log line below.
    auto session = found->second;
    // `id` may be the map's own key, as it is from shutdown(), so it is not used after this. With
    // the session out of the table, callbacks can no longer find it either.
    m_sessions.erase(found);
    // cancelCall() erases the entry it is given, so the loop takes the first one until none is
    // left.
    while (!session->calls.empty())
        cancelCall(*session, session->calls.begin()->first);
    logLine("MCP session " + std::to_string(session->number) + " of " + printable(session->caller->clientName)
        + " ended: " + std::string(why) + " (" + std::to_string(m_sessions.size()) + " open)");
}

void McpService::makeRoom()
{
    // Clients that never DELETE (the SDK's and the Inspector's) must not fill the table: past the
    // cap the least recently used session goes, but never one whose call still waits.
    while (m_sessions.size() >= m_limits.maxSessions) {
        const Session* oldest = nullptr;
        for (const auto& [id, session] : m_sessions) {
            if (session->calls.empty() && (!oldest || session->lastUse < oldest->lastUse))
                oldest = session.get();
        }
        // Each session has a call under way, so nothing can go and initialize() answers 503.
        if (!oldest)
            return;
        endSession(
            oldest->caller->sessionId, "the least recently used, past the cap of " + std::to_string(m_limits.maxSessions) + " sessions");
    }
}

void McpService::expireIdle()
{
    auto now = std::chrono::steady_clock::now();
    // Collected first because endSession() erases from the map, which would invalidate the
    // iterator of the loop over it.
    std::vector<std::string> idle;
    for (const auto& [id, session] : m_sessions) {
        if (session->calls.empty() && now - session->lastUsed >= m_limits.idleExpiry)
            idle.push_back(id);
    }
    for (const auto& id : idle)
        endSession(id, "idle for " + std::to_string(m_limits.idleExpiry.count()) + " s");
}

void McpService::scheduleSweep()
{
    // Armed only while sessions exist, so that an idle daemon has no timer running.
    if (m_sweep.expiry() > std::chrono::steady_clock::now())
        return;
    // At most 30 seconds apart: an idle limit of 600 s is checked every 30 s, one of 10 s every 10
    // s. A session can therefore outlast its limit by up to one interval.
    m_sweep.expires_after(std::min<std::chrono::seconds>(m_limits.idleExpiry, std::chrono::seconds(30)));
    m_sweep.async_wait([this](const boost::system::error_code& error) {
        // Cancelling arrives as an error; m_stopped covers a handler that was already queued when
        // shutdown() ran.
        if (error || m_stopped)
            return;
        expireIdle();
        if (!m_sessions.empty())
            scheduleSweep();
    });
}

void McpService::shutdown()
{
    if (m_stopped)
        return;
    // Set before the sessions end, so that handle() takes no new work. It also makes a second call
    // harmless, such as the destructor's after an explicit shutdown.
    m_stopped = true;
    m_sweep.cancel();
    // endSession() cancels the running calls of each session, which ends their streams and
    // withdraws held requests.
    while (!m_sessions.empty())
        endSession(m_sessions.begin()->first, "the daemon is shutting down");
}

} // namespace vellumcord
