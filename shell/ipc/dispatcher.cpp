#include "ipc/dispatcher.hpp"

#include "app/worker_pool.hpp"
#include "services/service.hpp"

#include <nlohmann/json.hpp>

namespace vellumcord {

namespace {

std::string failureReply(nlohmann::json const& id, std::string const& error)
{
    return nlohmann::json { { "id", id }, { "ok", false }, { "error", error } }.dump();
}

std::string replyFor(nlohmann::json const& id, ServiceResult const& result)
{
    if (!result.ok)
        return failureReply(id, result.error);
    return nlohmann::json { { "id", id }, { "ok", true }, { "value", result.value } }.dump();
}

}

Dispatcher::Dispatcher(GrantContext grants, ServiceRegistry& services, WorkerPool& workers, MainThreadPost postToMain)
    : m_grants(grants)
    , m_services(services)
    , m_workers(workers)
    , m_postToMain(std::move(postToMain))
{
}

void Dispatcher::dispatch(CallOrigin const& caller, std::string_view message, ReplySink reply)
{
    auto call = nlohmann::json::parse(message, nullptr, false);
    if (call.is_discarded() || !call.is_object())
        return reply(failureReply(nullptr, "malformed call: not a JSON object"));
    nlohmann::json id = call.contains("id") ? call["id"] : nlohmann::json(nullptr);
    auto const service = call.find("service");
    auto const operation = call.find("op");
    if (service == call.end() || !service->is_string() || operation == call.end() || !operation->is_string())
        return reply(failureReply(id, "malformed call: service and op must be texts"));
    nlohmann::json args = call.contains("args") ? call["args"] : nlohmann::json::object();

    auto const serviceName = service->get<std::string>();
    auto const operationName = operation->get<std::string>();
    if (auto refusal = checkGrant(m_grants, caller, serviceName, operationName, args))
        return reply(failureReply(id, *refusal));

    Service* target = m_services.find(serviceName);
    if (!target)
        return reply(failureReply(id, serviceName + "." + operationName + " is not available yet"));

    m_workers.submit(
        [target, operationName, args = std::move(args), id = std::move(id), reply = std::move(reply), post = m_postToMain]() mutable {
            ServiceResult result;
            try {
                result = target->call(operationName, args);
            } catch (std::exception const& error) {
                result = ServiceResult::failure(error.what());
            }
            post([reply = std::move(reply), text = replyFor(id, result)]() mutable { reply(std::move(text)); });
        });
}

}
