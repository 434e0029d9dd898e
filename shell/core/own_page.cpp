#include "core/own_page.hpp"

#include "core/origins.hpp"
#include "core/url.hpp"

namespace vellumcord {

std::string originOf(std::string_view address)
{
    auto url = parseAbsoluteUrl(address);
    if (!url || !url->hasAuthority)
        return {};
    std::string origin = url->scheme + "://" + url->host;
    if (url->port)
        origin += ":" + *url->port;
    return origin;
}

bool isOwnPage(std::string_view address)
{
    auto url = parseAbsoluteUrl(address);
    return url && url->hasAuthority && !url->hasUserinfo && !url->port && url->scheme == pageScheme && url->host == pageHost;
}

}
