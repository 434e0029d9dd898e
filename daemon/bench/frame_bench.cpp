// Frame rendering benchmark: times drawing plus JPEG encoding per platform, and prints each
// platform's time and size as a ratio of the web frame's (the anchor).

#include "frame_renderer.hpp"

#include <chrono>
#include <cstdio>

using namespace vellumcord;

int main()
{
    constexpr int rounds = 30;
    struct Row {
        const char* label;
        SimDevice device;
        double ms = 0;
        double kib = 0;
    } rows[] = {
        { "web 1280x800@1", makeWebDevice("web-1", "https://example.com") },
        { "android 412x915@2.625", makeAndroidDevice("android-1", false) },
        { "ios 390x844@3", makeIosDevice("ios-1", false) },
    };
    for (auto& row : rows) {
        renderFrame(nextFrameScene(row.device)); // warm-up: fonts, encoder
        size_t bytes = 0;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i)
            bytes += toEncodedImage(renderFrame(nextFrameScene(row.device))).base64.size();
        auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        row.ms = took / rounds;
        row.kib = double(bytes) / rounds / 1024;
    }
    std::printf("%-24s %10s %12s %10s %10s\n", "frame", "ms/frame", "base64 KiB", "time/web", "size/web");
    for (const auto& row : rows) {
        std::printf("%-24s %10.2f %12.1f %10.2f %10.2f\n", row.label, row.ms, row.kib, row.ms / rows[0].ms, row.kib / rows[0].kib);
    }
    return 0;
}
