#include "ipc/dispatcher.hpp"

#include "core/worker_pool.hpp"

#include <nlohmann/json.hpp>

namespace vellumcord {

namespace {

void refuse(const ReplySink& reply, const nlohmann::json& id, const std::string& error)
{
    reply(nlohmann::json { { "id", id }, { "ok", false }, { "error", error } }.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Runs an operation's body. Bodies refuse bad arguments through their completion and report every
// failure they expect the same way; one that throws all the same fails its call with the
// exception's text.
void runBody(const Operation& operation, Call call)
{
    const Completion complete = call.complete;
    try {
        operation.run(std::move(call));
    } catch (const std::exception& error) {
        complete.fail(error.what());
    } catch (...) {
        complete.fail(std::string(operation.service) + "." + std::string(operation.name) + " failed");
    }
}

}

Status checkCallLimits(std::string_view message)
{
    if (message.size() > maxCallBytes)
        return fail("call refused: longer than " + std::to_string(maxCallBytes) + " bytes");
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : message) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxCallDepth)
                return fail("call refused: nested deeper than " + std::to_string(maxCallDepth) + " levels");
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return Done {};
}

Dispatcher::Dispatcher(GrantContext grants, const OperationTable& operations, WorkerPool& workers, std::shared_ptr<MainThreadGate> gate)
    : m_grants(grants)
    , m_operations(operations)
    , m_workers(workers)
    , m_gate(std::move(gate))
{
}

Dispatcher::~Dispatcher()
{
    stopOwnThreads();
}

void Dispatcher::dispatch(const CallOrigin& caller, std::string_view message, ReplySink reply)
{
    if (auto limits = checkCallLimits(message); !limits)
        return refuse(reply, nullptr, limits.error().message);
    auto call = nlohmann::json::parse(message, nullptr, false);
    if (call.is_discarded() || !call.is_object())
        return refuse(reply, nullptr, "malformed call: not a JSON object");
    nlohmann::json id = call.contains("id") ? call["id"] : nlohmann::json(nullptr);
    if (!id.is_null() && !id.is_number_integer() && !id.is_string())
        return refuse(reply, nullptr, "malformed call: the id must be a number or a text");
    const auto service = call.find("service");
    const auto operation = call.find("op");
    if (service == call.end() || !service->is_string() || operation == call.end() || !operation->is_string())
        return refuse(reply, id, "malformed call: service and op must be texts");
    nlohmann::json args = call.contains("args") ? std::move(call["args"]) : nlohmann::json::object();
    if (args.is_null())
        args = nlohmann::json::object();
    if (!args.is_object())
        return refuse(reply, id, "malformed call: args must be an object");

    const auto& serviceName = service->get_ref<const std::string&>();
    const auto& operationName = operation->get_ref<const std::string&>();
    if (auto granted = checkGrant(m_grants, caller, serviceName, operationName, args); !granted)
        return refuse(reply, id, granted.error().message);

    const Operation* declared = m_operations.find(serviceName, operationName);
    if (!declared)
        return refuse(reply, id, serviceName + "." + operationName + " is not available in this cockpit");
    if (auto inScope = checkAddressScope(declared->scope, m_grants, serviceName, operationName, args); !inScope)
        return refuse(reply, id, inScope.error().message);

    Call work { std::move(args), Completion(std::move(id), serviceName + "." + operationName, std::move(reply), m_gate), {} };
    switch (declared->runsOn) {
    case RunsOn::MainThread:
        runBody(*declared, std::move(work));
        return;
    case RunsOn::Worker:
        m_workers.submit([declared, work = std::move(work)]() mutable { runBody(*declared, std::move(work)); });
        return;
    case RunsOn::OwnThread:
        startOwnThread(*declared, std::move(work));
        return;
    }
}

void Dispatcher::startOwnThread(const Operation& operation, Call call)
{
    std::lock_guard lock(m_threadsMutex);
    std::erase_if(m_threads, [](const OwnThread& own) { return own.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    m_threads.push_back(OwnThread {
        std::jthread([&operation, call = std::move(call), finished](std::stop_token stop) mutable {
            call.stop = std::move(stop);
            runBody(operation, std::move(call));
            *finished = true;
        }),
        finished,
    });
}

void Dispatcher::stopOwnThreads()
{
    std::vector<OwnThread> threads;
    {
        std::lock_guard lock(m_threadsMutex);
        threads.swap(m_threads);
    }
    for (auto& own : threads)
        own.thread.request_stop();
    // The jthreads join as they go out of scope.
}

}
