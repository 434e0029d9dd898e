#include "core/records.hpp"

namespace vellumcord {

Json imageJson(const EncodedImage& image)
{
    Json value = Json::object();
    value["format"] = image.format;
    value["base64"] = image.base64;
    return value;
}

ActionResult ActionResult::ack()
{
    return { Json { { "ok", true }, { "kind", "ack" } } };
}

ActionResult ActionResult::image(const EncodedImage& image)
{
    Json result { { "ok", true }, { "kind", "image" } };
    Json value = imageJson(image);
    value["unchanged"] = false;
    result["image"] = std::move(value);
    return { std::move(result) };
}

ActionResult ActionResult::imageUnchanged()
{
    Json result { { "ok", true }, { "kind", "image" } };
    result["image"] = Json { { "unchanged", true } };
    return { std::move(result) };
}

ActionResult ActionResult::tree(std::string_view mode, int64_t nodeCount, std::string_view text)
{
    Json result { { "ok", true }, { "kind", "tree" } };
    Json tree = Json::object();
    tree["mode"] = mode;
    tree["nodeCount"] = nodeCount;
    tree["text"] = text;
    result["tree"] = std::move(tree);
    return { std::move(result) };
}

ActionResult ActionResult::layout(Json layout)
{
    Json result { { "ok", true }, { "kind", "layout" } };
    result["layout"] = std::move(layout);
    return { std::move(result) };
}

ActionResult ActionResult::tokens(Json tokens)
{
    Json result { { "ok", true }, { "kind", "tokens" } };
    Json wrapper = Json::object();
    wrapper["tokens"] = std::move(tokens);
    result["tokens"] = std::move(wrapper);
    return { std::move(result) };
}

ActionResult ActionResult::comparison(Json comparison)
{
    Json result { { "ok", true }, { "kind", "comparison" } };
    result["comparison"] = std::move(comparison);
    return { std::move(result) };
}

ActionResult ActionResult::other(std::string_view kind, std::string_view member, Json value)
{
    Json result { { "ok", true }, { "kind", kind } };
    result[std::string(member)] = std::move(value);
    return { std::move(result) };
}

ActionResult ActionResult::failure(const ActionError& error)
{
    Json result { { "ok", false }, { "kind", "error" } };
    Json detail = Json::object();
    detail["code"] = error.code;
    detail["message"] = error.message;
    if (error.reason)
        detail["reason"] = *error.reason;
    result["error"] = std::move(detail);
    return { std::move(result) };
}

bool ActionResult::ok() const
{
    return value.value("ok", false);
}

} // namespace vellumcord
