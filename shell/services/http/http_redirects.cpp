#include "services/http/http_redirects.hpp"

#include "core/url.hpp"
#include "services/http/http_headers.hpp"

#include <curl/curl.h>

#include <algorithm>

namespace vellumcord {

namespace {

bool sameOrigin(std::string_view a, std::string_view b)
{
    auto x = parseAbsoluteUrl(a);
    auto y = parseAbsoluteUrl(b);
    return x && y && equalsIgnoringAsciiCase(x->scheme, y->scheme) && equalsIgnoringAsciiCase(x->host, y->host) && x->port == y->port;
}

}

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> resolveLocation(const std::string& base, const HttpHeaders& headers)
{
    const auto location = std::find_if(headers.begin(), headers.end(), [](const auto& h) { return sameName(h.first, "Location"); });
    if (location == headers.end() || location->second.empty())
        return std::nullopt;
    CURLU* url = curl_url();
    std::optional<std::string> out;
    char* text = nullptr;
    if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK
        && curl_url_set(url, CURLUPART_URL, location->second.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK
        && curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
        out = text;
        curl_free(text);
    }
    curl_url_cleanup(url);
    return out;
}

HttpRequest redirectedRequest(HttpRequest request, long status, const std::string& location)
{
    const bool toGet = ((status == 301 || status == 302) && request.method == "POST")
        || (status == 303 && request.method != "GET" && request.method != "HEAD");
    if (toGet) {
        request.method = "GET";
        request.body.clear();
        removeHeaders(request.headers, { "Content-Type", "Content-Encoding", "Content-Language", "Content-Location" });
    }
    if (!sameOrigin(request.url, location))
        removeHeaders(request.headers, { "Authorization" });
    request.url = location;
    return request;
}

}
