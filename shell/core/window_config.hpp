#pragma once

#include <string_view>

namespace vellumcord {

// One window of the shell. Sizes are logical pixels of the content (the inner size).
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

}
