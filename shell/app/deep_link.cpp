#include "app/deep_link.hpp"

#include "services/deep_link.hpp"

namespace vellumcord {

std::vector<std::string> startupDeepLinks(std::span<const char* const> arguments)
{
    if (arguments.size() != 1 || arguments[0] == nullptr)
        return {};
    std::string_view argument = arguments[0];
    if (!isDeepLinkAddress(argument))
        return {};
    return { std::string(argument) };
}

}
