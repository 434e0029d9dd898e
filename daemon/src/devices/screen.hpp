#pragma once

// The simulated device sessions: what each one shows, as a list of elements in the device's
// logical coordinates. Frames are drawn from it, and trees, layouts and comparisons read it.

#include "core/records.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellumcord {

struct Element {
    std::string id;
    std::string role; // "heading", "text", "link", "button", "textfield", "listitem"
    std::string label;
    std::string value; // text fields: what was typed
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const Element&) const = default;
};

struct SimDevice {
    DeviceInfo info;
    std::string url;            // web sessions: the page shown
    std::string appName;        // phone sessions: the app's title
    std::string fieldText;      // text typed into the e-mail field
    std::string focused;        // id of the focused element
    std::string pressed;        // id of the element tapped last
    double scroll = 0;          // logical pixels scrolled down
    uint64_t screenVersion = 1; // grows with every change of what the screen shows
    std::string lastAction;     // shown in the frame's status line
    uint64_t framesRendered = 0;
    std::optional<uint64_t> screenshotVersion; // screenVersion at the last screenshot
    std::vector<Element> screenshotElements;   // the screen at the last screenshot
    std::map<std::string, std::string> refs;   // element id → the reference trees give it ("e3"), until the page changes
    uint64_t nextRef = 1;                      // references are never given twice
};

// The reference of an element, given the first time it is asked for.
std::string referenceOf(SimDevice& device, const std::string& elementId);

SimDevice makeWebDevice(std::string id, std::string url);
SimDevice makeAndroidDevice(std::string id, bool flutter);
SimDevice makeIosDevice(std::string id, bool flutter);

// Height of the part of the screen that belongs to the browser or the system, not the app.
double chromeHeight(const DeviceInfo& device);

// Elements visible on the device's screen, scroll applied.
std::vector<Element> screenElements(const SimDevice& device);

// The element a target names: its id, else its label (any case), else the first label containing it.
std::optional<Element> findElement(const std::vector<Element>& elements, std::string_view target);

// Pixel size of the device's frames: viewport × devicePixelRatio, rounded.
struct PixelSize {
    int width = 0;
    int height = 0;
};
PixelSize pixelSize(const DeviceInfo& device);

// "dom" for web pages, "semantics" for Flutter apps, "accessibility" for native apps.
std::string treeMode(const DeviceInfo& device);
std::string treeText(const SimDevice& device, const std::vector<Element>& elements);
Json layoutOf(const SimDevice& device, const std::vector<Element>& elements);
Json designTokens(const DeviceInfo& device);
Json compareScreens(const SimDevice& device, const std::vector<Element>& current);

} // namespace vellumcord
