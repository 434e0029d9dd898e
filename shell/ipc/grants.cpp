#include "ipc/grants.hpp"

#include "core/origins.hpp"
#include "core/url.hpp"
#include "vellumcord/build_config.hpp"

#include <nlohmann/json.hpp>

namespace vellumcord {

namespace {

bool pathMatches(std::string_view patternPath, std::string_view path)
{
    if (path.empty())
        path = "/";
    if (patternPath.ends_with('*'))
        return path.starts_with(patternPath.substr(0, patternPath.size() - 1));
    return path == patternPath;
}

bool matchesPattern(const ParsedUrl& address, std::string_view patternText)
{
    auto pattern = parseAbsoluteUrl(patternText);
    if (!pattern || !pattern->hasAuthority)
        return false;
    return address.hasAuthority && !address.hasUserinfo && address.scheme == pattern->scheme && address.host == pattern->host
        && address.port == pattern->port && pathMatches(pattern->path, address.path);
}

std::string describe(std::string_view service, std::string_view operation)
{
    return std::string(service) + "." + std::string(operation);
}

}

GrantContext cockpitGrants()
{
    return GrantContext {
        .grants = grantSet,
        .window = "main",
        .origin = pageOrigin,
        .httpPatterns = config::httpAllowedPatterns,
    };
}

bool httpAddressAllowed(std::string_view address, std::span<const std::string_view> patterns)
{
    auto parsed = parseAbsoluteUrl(address);
    if (!parsed)
        return false;
    for (auto pattern : patterns) {
        if (matchesPattern(*parsed, pattern))
            return true;
    }
    return false;
}

bool browserAddressAllowed(std::string_view address)
{
    auto parsed = parseAbsoluteUrl(address);
    if (!parsed)
        return false;
    if (equalsIgnoringAsciiCase(parsed->scheme, "mailto") || equalsIgnoringAsciiCase(parsed->scheme, "tel"))
        return true;
    if (equalsIgnoringAsciiCase(parsed->scheme, "http") || equalsIgnoringAsciiCase(parsed->scheme, "https"))
        return parsed->hasAuthority && !parsed->host.empty();
    return false;
}

Status checkGrant(
    const GrantContext& context, const CallOrigin& caller, std::string_view service, std::string_view operation, const nlohmann::json& args)
{
    const auto name = describe(service, operation);
    if (caller.window != context.window)
        return fail(name + " is not allowed: the window '" + std::string(caller.window) + "' has no grants");
    if (caller.origin != context.origin)
        return fail(name + " is not allowed: the origin '" + std::string(caller.origin) + "' has no grants");

    const Grant* grant = nullptr;
    for (const auto& candidate : context.grants) {
        if (candidate.service == service && candidate.operation == operation) {
            grant = &candidate;
            break;
        }
    }
    if (!grant)
        return fail(name + " is not allowed");
    return checkAddressScope(grant->scope, context, service, operation, args);
}

Status checkAddressScope(
    AddressScope scope, const GrantContext& context, std::string_view service, std::string_view operation, const nlohmann::json& args)
{
    if (scope == AddressScope::None)
        return Done {};
    const auto name = describe(service, operation);
    const auto url = args.is_object() ? args.find("url") : args.end();
    if (url == args.end() || !url->is_string())
        return fail(name + " is not allowed: the call names no address");
    const auto& address = url->get_ref<const std::string&>();
    const bool inScope
        = scope == AddressScope::HttpApiHosts ? httpAddressAllowed(address, context.httpPatterns) : browserAddressAllowed(address);
    if (!inScope)
        return fail(name + " is not allowed for the address " + address);
    return Done {};
}

}
