#include "core/address.hpp"

#include "core/text.hpp"

namespace vellumcord {

std::string normalizeUrl(std::string_view text)
{
    std::string url(trim(text));
    if (url.empty())
        return "https://example.com";
    std::string l = lower(url);
    if (l == "demo")
        return std::string(kDemoUrl);
    if (!l.starts_with("http://") && !l.starts_with("https://")) {
        if (l.find("://") != std::string::npos)
            return {};
        url = "https://" + url;
    }
    if (url.find_first_of(" \t\r\n\"<>\\") != std::string::npos)
        return {};
    if (hostOf(url).empty())
        return {};
    return url;
}

std::string hostOf(std::string_view url)
{
    size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    if (rest.starts_with('[')) {
        size_t close = rest.find(']');
        return close == std::string_view::npos ? std::string {} : std::string(rest.substr(0, close + 1));
    }
    rest = rest.substr(0, rest.find(':'));
    return lower(rest);
}

} // namespace vellumcord
