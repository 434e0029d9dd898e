#include "services/cockpit_services.hpp"

#include "vellumcord/build_config.hpp"

namespace vellumcord {

namespace {

// A service whose operations arrive with the page-facing services. It has its place in the
// registration order and its grants now; until then each call answers that it is not available.
class PendingService final : public Service {
public:
    explicit PendingService(std::string_view name)
        : m_name(name)
    {
    }
    std::string_view name() const override { return m_name; }
    ServiceResult call(std::string_view operation, nlohmann::json const&) override
    {
        return ServiceResult::failure(std::string(m_name) + "." + std::string(operation) + " is not available yet");
    }

private:
    std::string_view m_name;
};

// The process launcher serves the shell itself (the daemon); the page has no operation on it.
class ProcessLauncherService final : public Service {
public:
    std::string_view name() const override { return "shell"; }
    ServiceResult call(std::string_view operation, nlohmann::json const&) override
    {
        return ServiceResult::failure("shell." + std::string(operation) + " is not a page operation");
    }
};

class DeepLinkService final : public Service {
public:
    explicit DeepLinkService(std::vector<std::string> startup)
        : m_startup(std::move(startup))
    {
    }
    std::string_view name() const override { return "deep-link"; }
    ServiceResult call(std::string_view operation, nlohmann::json const&) override
    {
        if (operation == "get_current") {
            if (m_startup.empty())
                return ServiceResult::success(nullptr);
            return ServiceResult::success(m_startup);
        }
        return ServiceResult::failure("deep-link." + std::string(operation) + " is not available yet");
    }

private:
    // Written once before the event loop starts, read-only afterwards.
    std::vector<std::string> const m_startup;
};

class AppInfoService final : public Service {
public:
    std::string_view name() const override { return "app"; }
    ServiceResult call(std::string_view operation, nlohmann::json const&) override
    {
        if (operation == "version")
            return ServiceResult::success(std::string(config::version));
        if (operation == "name")
            return ServiceResult::success(std::string(config::productName));
        if (operation == "identifier")
            return ServiceResult::success(std::string(config::applicationIdentifier));
        if (operation == "bundle_type")
            return ServiceResult::success("archive");
        if (operation == "shell_version")
            return ServiceResult::success(std::string(config::version));
        return ServiceResult::failure("app." + std::string(operation) + " is not available yet");
    }
};

}

void registerCockpitServices(ServiceRegistry& registry, std::vector<std::string> startupDeepLinks)
{
    registry.add(std::make_unique<ProcessLauncherService>());
    registry.add(std::make_unique<PendingService>("dialog"));
    registry.add(std::make_unique<PendingService>("http"));
    registry.add(std::make_unique<PendingService>("opener"));
    registry.add(std::make_unique<DeepLinkService>(std::move(startupDeepLinks)));
    registry.add(std::make_unique<PendingService>("process"));
    registry.add(std::make_unique<PendingService>("updater"));
    registry.add(std::make_unique<AppInfoService>());
    registry.add(std::make_unique<PendingService>("event"));
}

}
