#pragma once

// The rules of HTTP's header fields and methods, as the shell sends and reads them.

#include "core/error.hpp"
#include "services/http/http_request.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace vellumcord {

// A token of RFC 9110 (a method or a field name): one or more of its characters.
bool isToken(std::string_view text);
// The text with ASCII letters in upper case ("post" → "POST").
std::string upper(std::string_view text);
// Field names compare without regard to ASCII case.
bool sameName(std::string_view a, std::string_view b);
bool hasHeader(const HttpHeaders& headers, std::string_view name);
void removeHeaders(HttpHeaders& headers, std::initializer_list<std::string_view> names);
// A received header line without its line end, and a field value without the blanks around it.
std::string trimLineEnd(std::string_view line);
std::string trimSpaces(std::string_view text);

// Whether a status carries no body whatever the server sends (101, 103, 204, 205, 304).
bool isNullBodyStatus(long status);

// A request's method, header names and values as libcurl would send them: done when they are
// sound, else the error (a CR or LF in a value could otherwise add headers or a request).
Status checkRequestShape(const HttpRequest& request);

}
