#include "devices/screen.hpp"

#include "core/address.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

namespace vellumcord {

namespace {

std::string formatNumber(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

std::vector<Element> webPage(const SimDevice& device)
{
    std::string host = hostOf(device.url);
    return {
        { "brand", "link", host, "", 32, 92, 220, 28 },
        { "nav-docs", "link", "Docs", "", 900, 92, 60, 28 },
        { "nav-pricing", "link", "Pricing", "", 980, 92, 80, 28 },
        { "sign-in", "button", "Sign in", "", 1120, 88, 128, 36 },
        { "hero", "heading", "Welcome to " + host, "", 240, 190, 800, 56 },
        { "tagline", "text", "Drive every screen from one deck.", "", 240, 256, 800, 28 },
        { "email", "textfield", "Email", device.fieldText, 440, 320, 400, 44 },
        { "continue", "button", "Continue", "", 440, 380, 400, 44 },
        { "card-sessions", "listitem", "Sessions", "", 160, 480, 300, 160 },
        { "card-clearance", "listitem", "Clearance", "", 490, 480, 300, 160 },
        { "card-telemetry", "listitem", "Telemetry", "", 820, 480, 300, 160 },
        { "footer", "text", "© " + host, "", 32, 860, 400, 24 },
    };
}

std::vector<Element> phoneApp(const SimDevice& device)
{
    bool ios = device.info.platform == "ios";
    double margin = ios ? 16 : 24;
    double width = device.info.viewport.width - 2 * margin;
    double top = chromeHeight(device.info);
    std::vector<Element> elements {
        { "title", "heading", device.appName, "", margin, top + 12, width, ios ? 48.0 : 40.0 },
        { "email", "textfield", "Email", device.fieldText, margin, top + 76, width, ios ? 44.0 : 56.0 },
        { "sign-in", "button", "Sign in", "", margin, top + 148, width, ios ? 50.0 : 48.0 },
        { "forgot", "link", "Forgot password?", "", margin, top + 210, width, 32 },
    };
    const char* rows[] = { "Inbox", "Settings", "Profile", "Billing", "Help", "About" };
    double rowHeight = ios ? 52 : 64;
    double y = top + 262;
    for (const char* row : rows) {
        elements.push_back({ "row-" + lower(row), "listitem", row, "", 0, y, device.info.viewport.width, rowHeight });
        y += rowHeight;
    }
    return elements;
}

} // namespace

SimDevice makeWebDevice(std::string id, std::string url)
{
    SimDevice device;
    device.info = { std::move(id), "Chromium · " + hostOf(url), "web", false, { 1280, 800 }, 1 };
    device.url = std::move(url);
    return device;
}

SimDevice makeAndroidDevice(std::string id, bool flutter)
{
    SimDevice device;
    device.info = { std::move(id), flutter ? "Pixel 8 · Flutter" : "Pixel 8", "android", flutter, { 412, 915 }, 2.625 };
    device.appName = "Vellumcord";
    return device;
}

SimDevice makeIosDevice(std::string id, bool flutter)
{
    SimDevice device;
    device.info = { std::move(id), flutter ? "iPhone 15 · Flutter" : "iPhone 15", "ios", flutter, { 390, 844 }, 3 };
    device.appName = "Vellumcord";
    return device;
}

double chromeHeight(const DeviceInfo& device)
{
    if (device.platform == "web")
        return 76; // tab strip and address bar
    if (device.platform == "ios")
        return 47; // status bar around the island
    return 24;     // Android status bar
}

std::vector<Element> screenElements(const SimDevice& device)
{
    std::vector<Element> all = device.info.platform == "web" ? webPage(device) : phoneApp(device);
    double top = chromeHeight(device.info);
    double bottom = device.info.viewport.height;
    std::vector<Element> visible;
    for (auto& element : all) {
        element.y -= device.scroll;
        if (element.y + element.height <= top || element.y >= bottom)
            continue;
        visible.push_back(std::move(element));
    }
    return visible;
}

std::string referenceOf(SimDevice& device, const std::string& elementId)
{
    auto [it, added] = device.refs.try_emplace(elementId);
    if (added)
        it->second = "e" + std::to_string(device.nextRef++);
    return it->second;
}

std::optional<Element> findElement(const std::vector<Element>& elements, std::string_view target)
{
    std::string wanted = lower(target);
    if (wanted.empty())
        return std::nullopt;
    for (const auto& element : elements) {
        if (element.id == wanted)
            return element;
    }
    for (const auto& element : elements) {
        if (lower(element.label) == wanted)
            return element;
    }
    for (const auto& element : elements) {
        if (lower(element.label).find(wanted) != std::string::npos)
            return element;
    }
    return std::nullopt;
}

PixelSize pixelSize(const DeviceInfo& device)
{
    return { static_cast<int>(std::lround(device.viewport.width * device.devicePixelRatio)),
        static_cast<int>(std::lround(device.viewport.height * device.devicePixelRatio)) };
}

std::string treeMode(const DeviceInfo& device)
{
    if (device.platform == "web")
        return "dom";
    return device.flutter ? "semantics" : "accessibility";
}

std::string treeText(const SimDevice& device, const std::vector<Element>& elements)
{
    std::ostringstream out;
    out << (device.info.platform == "web" ? "document" : "window") << " \"" << device.info.name << "\" "
        << formatNumber(device.info.viewport.width) << "x" << formatNumber(device.info.viewport.height) << "\n";
    for (const auto& element : elements) {
        out << "  " << element.role << " #" << element.id << " \"" << element.label << "\"";
        if (element.role == "textfield")
            out << " value=\"" << element.value << "\"";
        if (element.id == device.focused)
            out << " focused";
        if (auto ref = device.refs.find(element.id); ref != device.refs.end())
            out << " [ref=" << ref->second << "]";
        out << " [" << formatNumber(element.x) << "," << formatNumber(element.y) << " " << formatNumber(element.width) << "x"
            << formatNumber(element.height) << "]\n";
    }
    return out.str();
}

Json layoutOf(const SimDevice& device, const std::vector<Element>& elements)
{
    Json list = Json::array();
    Json overflowing = Json::array();
    for (const auto& element : elements) {
        Json item = Json::object();
        item["id"] = element.id;
        item["role"] = element.role;
        item["x"] = element.x;
        item["y"] = element.y;
        item["width"] = element.width;
        item["height"] = element.height;
        list.push_back(std::move(item));
        // A label wider than its box (an average glyph is about 0.55 em at 16 px) overflows.
        const std::string& text = element.value.empty() ? element.label : element.value;
        if (static_cast<double>(text.size()) * 16 * 0.55 > element.width - 16)
            overflowing.push_back(element.id);
    }
    Json layout = Json::object();
    layout["summary"] = std::to_string(elements.size()) + " elements · " + std::to_string(overflowing.size()) + " overflowing · viewport "
        + formatNumber(device.info.viewport.width) + "×" + formatNumber(device.info.viewport.height) + " @"
        + formatNumber(device.info.devicePixelRatio) + "x";
    layout["viewport"] = Json { { "width", device.info.viewport.width }, { "height", device.info.viewport.height } };
    layout["devicePixelRatio"] = device.info.devicePixelRatio;
    layout["scrollY"] = device.scroll;
    layout["overflowing"] = std::move(overflowing);
    layout["elements"] = std::move(list);
    return layout;
}

Json designTokens(const DeviceInfo& device)
{
    bool web = device.platform == "web";
    bool ios = device.platform == "ios";
    Json tokens = Json::object();
    tokens["color"] = Json {
        { "primary", ios ? "#0a84ff" : "#1fb97a" },
        { "surface", web ? "#ffffff" : "#10151c" },
        { "onSurface", web ? "#1b1f24" : "#e6edf3" },
        { "outline", web ? "#d0d7de" : "#2b3440" },
        { "danger", "#e5534b" },
    };
    tokens["spacing"] = Json { { "xs", 4 }, { "sm", 8 }, { "md", ios ? 16 : 24 }, { "lg", 32 } };
    tokens["radius"] = Json { { "control", ios ? 10 : 8 }, { "card", 12 } };
    tokens["typography"] = Json {
        { "family", web ? "Inter" : (ios ? "SF Pro Text" : "Roboto") },
        { "body", 16 },
        { "title", web ? 40 : 28 },
        { "lineHeight", 1.4 },
    };
    return tokens;
}

Json compareScreens(const SimDevice& device, const std::vector<Element>& current)
{
    Json changed = Json::array();
    Json added = Json::array();
    Json removed = Json::array();
    for (const auto& element : current) {
        auto before = std::find_if(
            device.screenshotElements.begin(), device.screenshotElements.end(), [&](const Element& e) { return e.id == element.id; });
        if (before == device.screenshotElements.end())
            added.push_back(element.id);
        else if (!(*before == element))
            changed.push_back(element.id);
    }
    for (const auto& element : device.screenshotElements) {
        bool present = std::any_of(current.begin(), current.end(), [&](const Element& e) { return e.id == element.id; });
        if (!present)
            removed.push_back(element.id);
    }
    bool identical = changed.empty() && added.empty() && removed.empty();
    Json comparison = Json::object();
    comparison["device"] = device.info.id;
    comparison["baseline"] = "last screenshot";
    comparison["identical"] = identical;
    comparison["changed"] = std::move(changed);
    comparison["added"] = std::move(added);
    comparison["removed"] = std::move(removed);
    return comparison;
}

} // namespace vellumcord
