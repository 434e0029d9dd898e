#include "devices/picture_diff.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vellumcord {

namespace {

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

std::optional<Decoded> decode(std::span<const uint8_t> jpeg)
{
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    if (!handle || jpeg.empty())
        return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto* data = const_cast<unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(handle.get(), data, jpeg.size(), &width, &height, &subsampling, &colorspace) != 0)
        return std::nullopt;
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return std::nullopt;
    Decoded picture { width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3) };
    if (tjDecompress2(handle.get(), data, jpeg.size(), picture.rgb.data(), width, 0, height, TJPF_RGB, 0) != 0)
        return std::nullopt;
    return picture;
}

} // namespace

std::optional<PictureDifference> comparePictures(std::span<const uint8_t> before, std::span<const uint8_t> after)
{
    auto a = decode(before);
    auto b = decode(after);
    if (!a || !b)
        return std::nullopt;
    PictureDifference difference;
    difference.width = b->width;
    difference.height = b->height;
    if (a->width != b->width || a->height != b->height) {
        difference.sameSize = false;
        difference.differingPixels = int64_t(std::max(a->width, b->width)) * std::max(a->height, b->height);
        difference.differingShare = 1;
        difference.right = difference.width;
        difference.bottom = difference.height;
        return difference;
    }
    int left = b->width, top = b->height, right = 0, bottom = 0;
    for (int y = 0; y < b->height; ++y) {
        const uint8_t* rowA = a->rgb.data() + size_t(y) * size_t(b->width) * 3;
        const uint8_t* rowB = b->rgb.data() + size_t(y) * size_t(b->width) * 3;
        for (int x = 0; x < b->width; ++x) {
            const uint8_t* pa = rowA + x * 3;
            const uint8_t* pb = rowB + x * 3;
            bool differs = std::abs(pa[0] - pb[0]) > kChannelTolerance || std::abs(pa[1] - pb[1]) > kChannelTolerance
                || std::abs(pa[2] - pb[2]) > kChannelTolerance;
            if (!differs)
                continue;
            ++difference.differingPixels;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x + 1);
            bottom = std::max(bottom, y + 1);
        }
    }
    difference.differingShare = double(difference.differingPixels) / (double(b->width) * b->height);
    if (difference.differingPixels) {
        difference.left = left;
        difference.top = top;
        difference.right = right;
        difference.bottom = bottom;
    }
    return difference;
}

Json PictureDifference::toJson() const
{
    Json value = Json::object();
    value["identical"] = matches();
    value["width"] = width;
    value["height"] = height;
    value["sameSize"] = sameSize;
    value["differingPixels"] = differingPixels;
    value["differingShare"] = differingShare;
    if (differingPixels)
        value["differingBox"] = Json { { "x", left }, { "y", top }, { "width", right - left }, { "height", bottom - top } };
    value["tolerance"] = Json { { "channel", kChannelTolerance }, { "matchingShare", kMatchingShare } };
    return value;
}

} // namespace vellumcord
