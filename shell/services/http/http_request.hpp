#pragma once

// An HTTP request as the page describes it, and the head of its response.

#include <string>
#include <utility>
#include <vector>

namespace vellumcord {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method { "GET" };
    std::string url;
    HttpHeaders headers;
    std::string body; // bytes; none when empty
};

struct HttpResponseHead {
    long status { 0 };
    std::string statusText;
    std::string url; // the final address, after redirects
    HttpHeaders headers;
};

}
