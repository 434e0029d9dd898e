#pragma once

// Compares two JPEG pictures pixel by pixel after decoding both with libjpeg-turbo.

#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace vellumcord {

// A pixel differs when any of its colour channels differs by more than this (of 255): JPEG's own
// noise stays below it, a changed glyph or colour does not.
inline constexpr int kChannelTolerance = 24;
// Two pictures match when at most this share of their pixels differ (a blinking caret is below it).
inline constexpr double kMatchingShare = 0.001;

struct PictureDifference {
    int width = 0;
    int height = 0;
    bool sameSize = true;
    int64_t differingPixels = 0;
    double differingShare = 0; // of the pixels of the larger picture
    // The smallest box around the differing pixels, in pixels; empty when none differ.
    int left = 0, top = 0, right = 0, bottom = 0;
    bool matches() const { return sameSize && differingShare <= kMatchingShare; }
    Json toJson() const;
};

// nullopt when either picture is not a JPEG that can be decoded.
std::optional<PictureDifference> comparePictures(std::span<const uint8_t> before, std::span<const uint8_t> after);

} // namespace vellumcord
