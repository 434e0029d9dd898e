#pragma once

// Draws a simulated device screen with cairo and encodes it as JPEG with libjpeg-turbo. Rendering
// works on its own copy of the scene, so it may run on a worker thread.

#include "core/records.hpp"
#include "devices/screen.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vellumcord {

struct FrameScene {
    DeviceInfo device;
    std::string url; // web: shown in the address bar
    std::vector<Element> elements;
    std::string focused;
    std::string pressed;
    std::string clock;      // "HH:MM" for phone status bars
    std::string statusLine; // frame counter, time and last action, drawn along the bottom
};

struct RenderedFrame {
    std::vector<uint8_t> jpeg;
    int width = 0;
    int height = 0;
};

// Builds the scene for the device's next frame and counts the frame.
FrameScene nextFrameScene(SimDevice& device);

// A full-resolution frame: viewport × devicePixelRatio pixels.
RenderedFrame renderFrame(const FrameScene& scene, int quality = 80);

EncodedImage toEncodedImage(const RenderedFrame& frame);

} // namespace vellumcord
