// Frame cost benchmark: times one frame's capture and JPEG encoding per platform — the simulated
// renderer's drawing and encoding, and a real Chromium's screenshot of the demo page read over its
// pipe — and prints each as a ratio of the simulated web frame's (the anchor). For Chromium the
// daemon's own CPU time per frame is shown too; the rest is the browser's.

#include "core/address.hpp"
#include "devices/chromium_session.hpp"
#include "devices/frame_renderer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

using namespace vellumcord;

namespace {

constexpr int kRounds = 30;

struct Row {
    const char* label;
    double ms = 0;
    double kib = 0;
    std::optional<double> daemonCpuMs;
};

double cpuMs()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

Row simulated(const char* label, SimDevice device)
{
    renderFrame(nextFrameScene(device)); // warm-up: fonts, encoder
    size_t bytes = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i)
        bytes += toEncodedImage(renderFrame(nextFrameScene(device))).base64.size();
    auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return { label, took / kRounds, double(bytes) / kRounds / 1024, std::nullopt };
}

asio::awaitable<void> measureChromium(ChromiumDrivers& drivers, std::optional<Row>& row, std::string& failure)
{
    DeviceDrivers::Started started = co_await drivers.bootWeb("web-1", std::string(kDemoUrl));
    if (!started.session || started.error) {
        failure = started.error ? started.error->message + ": " + started.error->reason.value_or("") : "no session";
        co_return;
    }
    auto session = started.session;
    EncodedImage warm = co_await session->captureFrame(); // warm-up: the first paint
    size_t bytes = 0;
    double cpuBefore = cpuMs();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        EncodedImage frame = co_await session->captureFrame();
        bytes += frame.base64.size();
    }
    auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    double cpu = cpuMs() - cpuBefore;
    session->close();
    row = Row { "chromium demo 1280x800@1", took / kRounds, double(bytes) / kRounds / 1024, cpu / kRounds };
}

} // namespace

int main()
{
    std::vector<Row> rows {
        simulated("web 1280x800@1", makeWebDevice("web-1", "https://example.com")),
        simulated("android 412x915@2.625", makeAndroidDevice("android-1", false)),
        simulated("ios 390x844@3", makeIosDevice("ios-1", false)),
    };
    std::string note;
    if (chromiumAvailable()) {
        asio::io_context io(1);
        asio::thread_pool pool(1);
        ChromiumLaunch launch;
        launch.sandbox = ::geteuid() != 0;
        ChromiumDrivers drivers(io, pool, launch);
        std::optional<Row> row;
        std::string failure;
        asio::co_spawn(io, measureChromium(drivers, row, failure), asio::detached);
        io.run();
        pool.join();
        if (row)
            rows.push_back(*row);
        else
            note = "chromium: " + failure;
    } else {
        note = std::string("chromium: none at ") + kChromiumPath;
    }
    std::printf("%-26s %10s %12s %10s %10s %14s\n", "frame", "ms/frame", "base64 KiB", "time/web", "size/web", "daemon CPU ms");
    for (const auto& row : rows) {
        std::printf("%-26s %10.2f %12.1f %10.2f %10.2f", row.label, row.ms, row.kib, row.ms / rows[0].ms, row.kib / rows[0].kib);
        if (row.daemonCpuMs)
            std::printf(" %14.2f", *row.daemonCpuMs);
        std::printf("\n");
    }
    if (!note.empty())
        std::printf("%s\n", note.c_str());
    return 0;
}
