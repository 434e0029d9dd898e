#include "services/http_service.hpp"

#include "vellumcord/build_config.hpp"
#include "vellumcord/dev_ca.hpp"

#include <memory>

namespace vellumcord {

namespace {

using nlohmann::json;

std::string toBase64(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8)
            | static_cast<unsigned char>(bytes[i + 2]);
        out += { alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63] };
    }
    if (i + 1 == bytes.size()) {
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += { alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '=' };
    } else if (i + 2 == bytes.size()) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += { alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '=' };
    }
    return out;
}

json headersJson(const HttpHeaders& headers)
{
    json out = json::array();
    for (const auto& [name, value] : headers)
        out.push_back({ name, value });
    return out;
}

// The request the page described, or the error text for a malformed one.
Result<HttpRequest> requestFrom(const json& args)
{
    HttpRequest request;
    const auto method = args.find("method");
    if (method != args.end() && !method->is_null()) {
        if (!method->is_string())
            return fail("http.fetch: method must be a text");
        request.method = method->get<std::string>();
    }
    const auto url = args.find("url");
    if (url == args.end() || !url->is_string())
        return fail("http.fetch: url must be a text");
    request.url = url->get<std::string>();
    if (const auto headers = args.find("headers"); headers != args.end() && !headers->is_null()) {
        if (!headers->is_array())
            return fail("http.fetch: headers must be a list of [name, value] pairs");
        for (const auto& pair : *headers) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                return fail("http.fetch: headers must be a list of [name, value] pairs");
            request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    }
    if (const auto body = args.find("body"); body != args.end() && !body->is_null()) {
        if (!body->is_string())
            return fail("http.fetch: body must be a text or null");
        request.body = body->get<std::string>();
    }
    return request;
}

// The request id of one of the operations on an existing request, named `operation`.
Result<TransferId> ridFrom(const json& args, std::string_view operation)
{
    const auto rid = args.find("rid");
    if (rid == args.end() || !rid->is_number_integer() || rid->get<std::int64_t>() < 0)
        return fail("http." + std::string(operation) + ": rid must be a request id");
    return rid->get<TransferId>();
}

void declare(OperationTable& operations, std::string_view name, AddressScope scope, std::function<void(Call)> run)
{
    operations.declare({ .service = "http", .name = name, .runsOn = RunsOn::Worker, .scope = scope, .run = std::move(run) });
}

// An operation on an existing request: the id checked, then `act`.
template<typename Act> std::function<void(Call)> onRequest(std::string_view name, Act act)
{
    return [name, act](Call call) {
        const auto rid = ridFrom(call.args, name);
        if (!rid)
            return call.complete.fail(rid.error());
        act(*rid, call.complete);
    };
}

}

HttpOptions cockpitHttpOptions()
{
    HttpOptions options;
    for (auto pattern : config::httpAllowedPatterns)
        options.allowedPatterns.emplace_back(pattern);
    options.extraCaPem = std::string(config::devStackCaPem);
    return options;
}

void declareHttp(OperationTable& operations, HttpOptions options)
{
    // Shared by the operations; destroyed with the table, which cancels what is in flight.
    auto http = std::make_shared<HttpTransfers>(std::move(options));

    declare(operations, "fetch", AddressScope::HttpApiHosts, [http](Call call) {
        auto request = requestFrom(call.args);
        if (!request)
            return call.complete.fail(request.error());
        auto started = http->start(std::move(request.value()));
        if (started)
            call.complete.succeed(started.value());
        else
            call.complete.fail(started.error());
    });
    declare(operations, "fetch_send", AddressScope::None, onRequest("fetch_send", [http](TransferId rid, Completion complete) {
        http->response(rid, [complete](Result<HttpResponseHead> head) {
            if (!head) {
                complete.fail(head.error());
                return;
            }
            const auto& value = head.value();
            complete.succeed({ { "status", value.status }, { "statusText", value.statusText }, { "url", value.url },
                { "headers", headersJson(value.headers) } });
        });
    }));
    declare(operations, "fetch_read_body", AddressScope::None, onRequest("fetch_read_body", [http](TransferId rid, Completion complete) {
        http->readBody(rid, [complete](Result<BodyPiece> piece) {
            if (!piece)
                complete.fail(piece.error());
            else
                complete.succeed({ { "bytes", toBase64(piece.value().bytes) }, { "end", piece.value().last } });
        });
    }));
    for (auto name : { std::string_view("fetch_cancel"), std::string_view("fetch_cancel_body") }) {
        declare(operations, name, AddressScope::None, onRequest(name, [http](TransferId rid, Completion complete) {
            http->cancel(rid);
            complete.succeed(nullptr);
        }));
    }
}

}
