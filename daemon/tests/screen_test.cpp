#include "devices/screen.hpp"

#include <gtest/gtest.h>

using namespace vellumcord;

namespace {

TEST(SimulatedScreens, PixelSizesFollowViewportAndRatio)
{
    auto web = pixelSize(makeWebDevice("web-1", "https://example.com").info);
    EXPECT_EQ(web.width, 1280);
    EXPECT_EQ(web.height, 800);
    auto android = pixelSize(makeAndroidDevice("android-1", false).info);
    EXPECT_EQ(android.width, 1082); // 412 × 2.625 = 1081.5
    EXPECT_EQ(android.height, 2402);
    auto ios = pixelSize(makeIosDevice("ios-1", true).info);
    EXPECT_EQ(ios.width, 1170);
    EXPECT_EQ(ios.height, 2532);
}

TEST(SimulatedScreens, FindsElementsByIdLabelOrPartOfALabel)
{
    auto elements = screenElements(makeAndroidDevice("android-1", false));
    EXPECT_EQ(findElement(elements, "sign-in")->label, "Sign in");
    EXPECT_EQ(findElement(elements, "SIGN IN")->id, "sign-in");
    EXPECT_EQ(findElement(elements, "forgot")->id, "forgot");
    EXPECT_EQ(findElement(elements, "password")->id, "forgot");
    EXPECT_FALSE(findElement(elements, "Launch sequence").has_value());
    EXPECT_FALSE(findElement(elements, "").has_value());
}

TEST(SimulatedScreens, ScrollingHidesWhatLeavesTheScreen)
{
    SimDevice device = makeIosDevice("ios-1", false);
    ASSERT_TRUE(findElement(screenElements(device), "title").has_value());
    device.scroll = 300;
    auto elements = screenElements(device);
    EXPECT_FALSE(findElement(elements, "title").has_value());
    for (const auto& element : elements) {
        EXPECT_GT(element.y + element.height, chromeHeight(device.info)) << element.id;
        EXPECT_LT(element.y, device.info.viewport.height) << element.id;
    }
}

TEST(SimulatedScreens, ComparisonNamesWhatChangedSinceTheScreenshot)
{
    SimDevice device = makeWebDevice("web-1", "https://example.com");
    device.screenshotElements = screenElements(device);
    EXPECT_TRUE(compareScreens(device, screenElements(device))["identical"].get<bool>());
    device.fieldText = "hello";
    Json comparison = compareScreens(device, screenElements(device));
    EXPECT_FALSE(comparison["identical"].get<bool>());
    EXPECT_EQ(comparison["changed"], Json::array({ "email" }));
    EXPECT_TRUE(comparison["added"].empty());
    EXPECT_TRUE(comparison["removed"].empty());
}

TEST(SimulatedScreens, LayoutHasASummaryAndEveryElement)
{
    SimDevice device = makeAndroidDevice("android-1", true);
    auto elements = screenElements(device);
    Json layout = layoutOf(device, elements);
    ASSERT_TRUE(layout["summary"].is_string());
    EXPECT_NE(layout["summary"].get<std::string>().find(std::to_string(elements.size()) + " elements"), std::string::npos);
    EXPECT_EQ(layout["elements"].size(), elements.size());
    EXPECT_EQ(treeMode(device.info), "semantics");
    EXPECT_EQ(treeMode(makeWebDevice("w", "https://a.b").info), "dom");
}

} // namespace
