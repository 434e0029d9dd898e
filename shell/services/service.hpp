#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

// The outcome of one service operation: a value for the page, or an error text for it.
struct ServiceResult {
    bool ok { true };
    nlohmann::json value;
    std::string error;

    static ServiceResult success(nlohmann::json value = nullptr) { return { true, std::move(value), {} }; }
    static ServiceResult failure(std::string error) { return { false, nullptr, std::move(error) }; }
};

// A native service the page may call (as far as the grants allow). Operations run on the worker
// pool, never on the main thread, so an implementation must not touch the window system.
class Service {
public:
    virtual ~Service() = default;
    virtual std::string_view name() const = 0;
    virtual ServiceResult call(std::string_view operation, nlohmann::json const& args) = 0;
};

// The registered services, in registration order.
class ServiceRegistry {
public:
    void add(std::unique_ptr<Service> service) { m_services.push_back(std::move(service)); }

    Service* find(std::string_view name) const
    {
        for (auto const& service : m_services) {
            if (service->name() == name)
                return service.get();
        }
        return nullptr;
    }

    std::vector<std::string_view> names() const
    {
        std::vector<std::string_view> out;
        for (auto const& service : m_services)
            out.push_back(service->name());
        return out;
    }

private:
    std::vector<std::unique_ptr<Service>> m_services;
};

}
