#include "services/http/http_headers.hpp"

#include "core/url.hpp"

#include <algorithm>
#include <array>

namespace vellumcord {

namespace {

constexpr std::array nullBodyStatuses { 101L, 103L, 204L, 205L, 304L };

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}

bool isToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    return out;
}

bool sameName(std::string_view a, std::string_view b)
{
    return equalsIgnoringAsciiCase(a, b);
}

bool hasHeader(const HttpHeaders& headers, std::string_view name)
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return sameName(h.first, name); });
}

void removeHeaders(HttpHeaders& headers, std::initializer_list<std::string_view> names)
{
    std::erase_if(headers, [&](const auto& h) {
        return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return sameName(h.first, name); });
    });
}

std::string trimLineEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return std::string(line);
}

std::string trimSpaces(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return std::string(text);
}

bool isNullBodyStatus(long status)
{
    return std::find(nullBodyStatuses.begin(), nullBodyStatuses.end(), status) != nullBodyStatuses.end();
}

Status checkRequestShape(const HttpRequest& request)
{
    if (!isToken(request.method))
        return fail("Invalid HTTP method: " + request.method);
    const auto method = upper(request.method);
    if (method == "CONNECT" || method == "TRACE" || method == "TRACK")
        return fail("The HTTP method " + request.method + " is not allowed");
    if ((method == "GET" || method == "HEAD") && !request.body.empty())
        return fail("A " + method + " request cannot have a body");
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name))
            return fail("Invalid header name: " + name);
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return fail("Invalid value for the header " + name);
    }
    return Done {};
}

}
