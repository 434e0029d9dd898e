#pragma once

#include <string_view>

namespace vellumcord {

// The one window of the cockpit. Sizes are logical pixels of the content (the inner size).
struct WindowConfig {
    std::string_view label;
    std::string_view title;
    std::string_view startPage;
    int width;
    int height;
    int minWidth;
    int minHeight;
    bool resizable;
    bool decorated;
    bool zoomKeys;
    bool fileDrops;
};

inline constexpr WindowConfig mainWindow {
    .label = "main",
    .title = "Vellumcord",
    .startPage = "/",
    .width = 1240,
    .height = 820,
    .minWidth = 900,
    .minHeight = 600,
    .resizable = true,
    .decorated = true,
    .zoomKeys = false,
    .fileDrops = true,
};

// The shell's private origin: the page files are served on this scheme and host only, and only
// pages from it receive the bridge and the grants.
inline constexpr std::string_view pageScheme = "cockpit";
inline constexpr std::string_view pageHost = "localhost";
inline constexpr std::string_view pageOrigin = "cockpit://localhost";

// The deep-link scheme of the cockpit ("vellumcord://callback?...").
inline constexpr std::string_view deepLinkScheme = "vellumcord";

}
