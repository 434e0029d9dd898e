#include "updater/manifest.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

namespace vellumcord::updater {

std::string packageFileName(std::string_view version, std::string_view target)
{
    return "vellumcord-cockpit_" + std::string(version) + "_" + std::string(target) + ".tar.gz";
}

namespace {

bool isNumeric(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool isIdentifier(std::string_view text)
{
    return !text.empty()
        && text.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") == std::string_view::npos;
}

std::optional<unsigned long long> number(std::string_view text)
{
    if (!isNumeric(text) || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

}

std::optional<Version> Version::parse(std::string_view text)
{
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.')) {
            if (!isIdentifier(part))
                return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    Version version;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (!isIdentifier(part) || (isNumeric(part) && !number(part)))
                return std::nullopt;
            version.preRelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3)
        return std::nullopt;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering Version::operator<=>(const Version& other) const
{
    if (auto order = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); order != 0)
        return order;
    // A release follows every pre-release of it.
    if (preRelease.empty() != other.preRelease.empty())
        return preRelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < preRelease.size() && i < other.preRelease.size(); ++i) {
        const auto& a = preRelease[i];
        const auto& b = other.preRelease[i];
        bool aNumeric = isNumeric(a), bNumeric = isNumeric(b);
        if (aNumeric && bNumeric) {
            if (auto order = std::stoull(a) <=> std::stoull(b); order != 0)
                return order;
        } else if (aNumeric != bNumeric) {
            // Numeric identifiers precede alphanumeric ones.
            return aNumeric ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto order = a.compare(b) <=> 0; order != 0) {
            return order;
        }
    }
    return preRelease.size() <=> other.preRelease.size();
}

Result<Manifest> readManifest(std::string_view body, std::string_view target)
{
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return fail("the update manifest is not a JSON object");

    auto text = [&](const nlohmann::json& object, const char* name) -> std::optional<std::string> {
        auto it = object.find(name);
        if (it == object.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };

    Manifest manifest;
    auto version = text(json, "version");
    if (!version)
        return fail("the update manifest has no \"version\"");
    // Manifests written by hand often carry a leading "v".
    manifest.version = version->starts_with('v') ? version->substr(1) : *version;
    if (!Version::parse(manifest.version))
        return fail("the update manifest's version \"" + *version + "\" is not a version");
    manifest.notes = text(json, "notes");
    manifest.pubDate = text(json, "pub_date");

    auto platforms = json.find("platforms");
    if (platforms == json.end() || !platforms->is_object())
        return fail("the update manifest has no \"platforms\"");
    auto entry = platforms->find(target);
    if (entry == platforms->end() || !entry->is_object())
        return fail("the update manifest has no package for " + std::string(target));
    auto url = text(*entry, "url");
    auto signature = text(*entry, "signature");
    if (!url || url->empty())
        return fail("the update manifest's " + std::string(target) + " entry has no \"url\"");
    if (!signature || signature->empty())
        return fail("the update manifest's " + std::string(target) + " entry has no \"signature\"");
    manifest.url = *url;
    manifest.signature = *signature;
    return manifest;
}

}
