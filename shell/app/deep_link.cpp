#include "app/deep_link.hpp"

#include "core/origins.hpp"
#include "ipc/url.hpp"

namespace vellumcord {

std::vector<std::string> startupDeepLinks(std::span<const char* const> arguments)
{
    if (arguments.size() != 1 || arguments[0] == nullptr)
        return {};
    std::string_view argument = arguments[0];
    auto url = parseAbsoluteUrl(argument);
    if (!url || !equalsIgnoringAsciiCase(url->scheme, deepLinkScheme))
        return {};
    return { std::string(argument) };
}

}
