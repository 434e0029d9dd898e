// The private scheme that serves the compiled-in page files.

#include "core/origins.hpp"
#include "core/standard_error.hpp"
#include "core/url.hpp"
#include "platform/linux/gtk_shell.hpp"

namespace vellumcord::gtk {

namespace {

// Decodes one pass only: "%41" becomes "A" and "%2541" becomes "%41". Incomplete or non-hex
// escapes such as "%2" or "%zz" are copied unchanged.
std::string percentDecoded(std::string_view path)
{
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && g_ascii_isxdigit(path[i + 1]) && g_ascii_isxdigit(path[i + 2])) {
            out += static_cast<char>(g_ascii_xdigit_value(path[i + 1]) * 16 + g_ascii_xdigit_value(path[i + 2]));
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

// Each request is finished once, with an error or with a response.
void servePageFile(WebKitURISchemeRequest* request, gpointer data)
{
    auto* state = static_cast<ShellState*>(data);
    auto url = parseAbsoluteUrl(webkit_uri_scheme_request_get_uri(request));
    const PageFile* file = nullptr;
    if (url && url->host == pageHost && !url->port && !url->hasUserinfo) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        // An empty path is looked up as "/".
        file = findPageFile(state->setup.pages, percentDecoded(path && *path ? path : "/"));
    }
    std::optional<std::string> body;
    if (file)
        body = decompressPageFile(*file);
    // An unknown page and one that fails to decompress both end as "not found"; only the second is
    // reported on standard error.
    if (!body) {
        if (file)
            writeCockpitLine("the page file " + std::string(file->path) + " is corrupt");
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }

    // The size is taken before the move below, which leaves `body` unspecified.
    const auto size = static_cast<gint64>(body->size());
    // GBytes does not copy the text, so it must outlive this function. The free function deletes
    // the string when the last reference goes.
    auto* owned = new std::string(std::move(*body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    std::string_view type = contentTypeFor(file->path);
    // Only the bare type is passed on: "text/html; charset=utf-8" becomes "text/html". Without a
    // semicolon the whole text is kept.
    std::string mimeType(type.substr(0, type.find(';')));
    webkit_uri_scheme_response_set_content_type(response, mimeType.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}

// The context keeps a plain pointer to `state`, so the state must stay alive while requests can
// arrive.
void registerPageScheme(WebKitWebContext* context, ShellState& state)
{
    const std::string scheme(pageScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), servePageFile, &state, nullptr);
    // A secure context: WebCrypto and local storage work there, and loopback WebSockets
    // (ws://127.0.0.1:7878) are not blocked as mixed content.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}
