#include "core/base64.hpp"
#include "devices/frame_renderer.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

using namespace vellumcord;

namespace {

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

Decoded decode(const std::vector<uint8_t>& jpeg)
{
    Decoded out;
    tjhandle handle = tjInitDecompress();
    int subsampling = 0, colorspace = 0;
    EXPECT_EQ(tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &out.width, &out.height, &subsampling, &colorspace), 0);
    out.rgb.resize(size_t(out.width) * out.height * 3);
    EXPECT_EQ(tjDecompress2(handle, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0), 0);
    tjDestroy(handle);
    return out;
}

class Frames : public ::testing::TestWithParam<SimDevice> { };

TEST_P(Frames, AreJpegsAtTheDevicesPixelSizeAndChangeFromFrameToFrame)
{
    SimDevice device = GetParam();
    RenderedFrame first = renderFrame(nextFrameScene(device));
    ASSERT_GE(first.jpeg.size(), 4u);
    EXPECT_EQ(first.jpeg[0], 0xFF);
    EXPECT_EQ(first.jpeg[1], 0xD8);
    Decoded decoded = decode(first.jpeg);
    PixelSize expected = pixelSize(device.info);
    EXPECT_EQ(decoded.width, expected.width);
    EXPECT_EQ(decoded.height, expected.height);
    EXPECT_EQ(first.width, expected.width);

    // Something is drawn: the picture is not a single flat colour.
    uint8_t lowest = 255, highest = 0;
    for (uint8_t v : decoded.rgb) {
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_GT(highest - lowest, 100);

    // The frame counter in the status line moves on every frame.
    RenderedFrame second = renderFrame(nextFrameScene(device));
    EXPECT_NE(first.jpeg, second.jpeg);
    EXPECT_EQ(device.framesRendered, 2u);
}

INSTANTIATE_TEST_SUITE_P(Platforms, Frames,
    ::testing::Values(makeWebDevice("web-1", "https://example.com"), makeAndroidDevice("android-1", false), makeIosDevice("ios-1", true)));

TEST(Base64, MatchesTheStandardAlphabetAndPadding)
{
    auto encode = [](std::string_view text) { return base64Encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())); };
    EXPECT_EQ(encode(""), "");
    EXPECT_EQ(encode("f"), "Zg==");
    EXPECT_EQ(encode("fo"), "Zm8=");
    EXPECT_EQ(encode("foo"), "Zm9v");
    EXPECT_EQ(encode("foob"), "Zm9vYg==");
    EXPECT_EQ(encode("\xff\xfe\xfd"), "//79");
}

} // namespace
