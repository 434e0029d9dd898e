#pragma once

#include "core/origins.hpp"
#include "core/window_config.hpp"

namespace vellumcord {

// The one window of the cockpit.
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

}
