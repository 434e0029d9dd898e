// The demo site in a real headless Chromium, driven through the daemon's bridge as the deck drives
// it: frames are the browser's own pictures, a cleared tap really clicks, and no browser outlives
// its session or the daemon.

#include "core/base64.hpp"
#include "daemon_process.hpp"
#include "devices/chromium_process.hpp"
#include "devices/picture_diff.hpp"
#include "ws_client.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

using namespace vellumcord;
using namespace vellumcord::testing;

namespace {

// Live processes (not zombies) of the browser's process group: the browser and its helpers.
int browserProcesses(pid_t group)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid pgrp …; comm may hold spaces, so read after the last ')'.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        long ppid = 0, pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (pgrp == group && state != 'Z')
            ++count;
    }
    return count;
}

bool noBrowserWithin(pid_t group, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (browserProcesses(group) > 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::vector<uint8_t> pictureOf(const Json& image)
{
    return base64Decode(image["base64"].get<std::string>()).value_or(std::vector<uint8_t> {});
}

class RealWeb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!chromiumAvailable())
            GTEST_SKIP() << "no Chromium at " << kChromiumPath;
        daemon = std::make_unique<DaemonProcess>(std::vector<std::string> { "--web-driver", "chromium" });
        client = std::make_unique<WsClient>(daemon->port());
        ASSERT_TRUE(client->waitForType("hello"));
    }

    void chat(const std::string& text) { client->send({ { "type", "chat" }, { "text", text }, { "paths", Json::array() } }); }

    void setMode(const std::string& mode)
    {
        client->send({ { "type", "setMode" }, { "mode", mode } });
        ASSERT_TRUE(client->waitFor([&](const Json& m) { return m["type"] == "modeChanged" && m["mode"] == mode; }));
    }

    void approveNext()
    {
        auto request = client->waitForType("approvalRequested", 30s);
        ASSERT_TRUE(request);
        client->send({ { "type", "decide" }, { "decision", { { "id", (*request)["approval"]["id"] }, { "approve", true } } } });
    }

    Json logged(const std::string& actionType)
    {
        auto entry = client->waitFor(
            [&](const Json& m) { return m["type"] == "actionLogged" && m["entry"]["action"]["type"] == actionType; }, 60s);
        EXPECT_TRUE(entry) << "no log entry for " << actionType << "\n" << daemon->stderrText();
        return entry ? (*entry)["entry"] : Json();
    }

    std::string turnEnd()
    {
        auto end = client->waitFor([](const Json& m) { return m["type"] == "chatDone" || m["type"] == "chatError"; }, 60s);
        EXPECT_TRUE(end);
        return end ? (*end)["type"].get<std::string>() : std::string();
    }

    // One poll as the deck makes it: "captureFrame", answered by a frame of the device.
    std::vector<uint8_t> poll(const std::string& device)
    {
        client->send({ { "type", "captureFrame" }, { "device", device } });
        auto frame = client->waitFor([&](const Json& m) { return m["type"] == "frame" && m["frame"]["device"] == device; }, 30s);
        EXPECT_TRUE(frame);
        return frame ? pictureOf((*frame)["frame"]["image"]) : std::vector<uint8_t> {};
    }

    // The browser's process, as the daemon names it on standard error.
    pid_t browserOf(const std::string& device)
    {
        EXPECT_TRUE(daemon->waitForStderr("chromium for " + device + " runs as process ", 5s));
        std::smatch match;
        std::string text = daemon->stderrText();
        if (!std::regex_search(text, match, std::regex("chromium for " + device + " runs as process ([0-9]+)")))
            return -1;
        return static_cast<pid_t>(std::stol(match[1]));
    }

    void bootDemo()
    {
        setMode("auto-pilot");
        chat("open demo");
        Json boot = logged("bootWeb");
        ASSERT_EQ(boot["result"]["ok"], true) << boot.dump();
        ASSERT_EQ(turnEnd(), "chatDone");
    }

    std::unique_ptr<DaemonProcess> daemon;
    std::unique_ptr<WsClient> client;
};

TEST_F(RealWeb, DrivesTheDemoPageAndClearsARealTap)
{
    // Under co-pilot the boot waits for clearance like any mutation.
    chat("open demo");
    approveNext();
    ASSERT_EQ(logged("bootWeb")["result"]["ok"], true);
    ASSERT_EQ(turnEnd(), "chatDone");
    pid_t browser = browserOf("web-1");
    ASSERT_GT(browser, 0);
    EXPECT_GT(browserProcesses(browser), 0);

    // A frame is the browser's screenshot at the session's size.
    std::vector<uint8_t> before = poll("web-1");
    auto same = comparePictures(before, poll("web-1"));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->width, 1280);
    EXPECT_EQ(same->height, 800);
    EXPECT_TRUE(same->matches()) << same->toJson().dump();

    // A gated tap, approved; a frame received after its log entry, within two polls, differs.
    chat("tap Add item");
    approveNext();
    Json tap = logged("tap");
    EXPECT_EQ(tap["gated"], true);
    EXPECT_EQ(tap["result"]["ok"], true) << tap.dump();
    bool changed = false;
    for (int polls = 0; polls < 2 && !changed; ++polls) {
        auto difference = comparePictures(before, poll("web-1"));
        changed = difference && !difference->matches();
    }
    EXPECT_TRUE(changed);
    EXPECT_EQ(turnEnd(), "chatDone");

    chat("wait for Item 1");
    Json waited = logged("waitFor");
    EXPECT_EQ(waited["result"]["ok"], true) << waited.dump();
    EXPECT_EQ(waited["result"]["kind"], "wait");
    EXPECT_EQ(turnEnd(), "chatDone");

    chat("tap Launch the rocket");
    approveNext();
    Json missing = logged("tap");
    EXPECT_EQ(missing["result"]["ok"], false);
    EXPECT_EQ(missing["result"]["error"]["code"], "element_not_found");
    EXPECT_NE(missing["result"]["error"]["reason"].get<std::string>().find("Add item"), std::string::npos);
    EXPECT_EQ(turnEnd(), "chatError");

    chat("tree");
    Json tree = logged("getUiTree");
    ASSERT_EQ(tree["result"]["kind"], "tree");
    std::string text = tree["result"]["tree"]["text"];
    EXPECT_EQ(tree["result"]["tree"]["mode"], "accessibility");
    for (const char* expected : { "textbox \"Email\"", "textbox \"Password\"", "button \"Sign in\"", "Item 1", "link \"Details\"" })
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in\n" << text;
    EXPECT_EQ(turnEnd(), "chatDone");

    // Typed text shows: the screenshot after typing differs from the one before inside the field.
    setMode("auto-pilot");
    chat("tap Email; layout; screenshot; type operator@vellumcord.dev; screenshot; compare");
    Json field = logged("getLayout")["result"]["layout"]["box"];
    Json first = logged("screenshot");
    Json second = logged("screenshot");
    ASSERT_EQ(first["result"]["kind"], "image");
    ASSERT_EQ(second["result"]["kind"], "image");
    ASSERT_NE(second["result"]["image"].value("unchanged", false), true);
    auto typed = comparePictures(pictureOf(first["result"]["image"]), pictureOf(second["result"]["image"]));
    ASSERT_TRUE(typed);
    EXPECT_FALSE(typed->matches());
    double x = field["x"], y = field["y"], width = field["width"], height = field["height"];
    EXPECT_GE(typed->left, x - 2);
    EXPECT_GE(typed->top, y - 2);
    EXPECT_LE(typed->right, x + width + 2);
    EXPECT_LE(typed->bottom, y + height + 2);
    Json comparison = logged("compare")["result"]["comparison"];
    EXPECT_EQ(comparison["identical"], true) << comparison.dump();
    EXPECT_EQ(turnEnd(), "chatDone");

    // Detaching ends the browser and every helper it started.
    chat("detach web");
    EXPECT_EQ(logged("detach")["result"]["ok"], true);
    EXPECT_EQ(turnEnd(), "chatDone");
    EXPECT_TRUE(noBrowserWithin(browser, 10s)) << browserProcesses(browser) << " processes left";
    EXPECT_EQ(daemon->terminate(), 0) << daemon->stderrText();
}

TEST_F(RealWeb, NoBrowserOutlivesTheDaemon)
{
    bootDemo();
    pid_t browser = browserOf("web-1");
    ASSERT_GT(browser, 0);
    ASSERT_GT(browserProcesses(browser), 0);
    // A clean stop (SIGTERM, like a watchdog exit once the cockpit is gone) kills the browser first.
    EXPECT_EQ(daemon->terminate(), 0) << daemon->stderrText();
    EXPECT_TRUE(noBrowserWithin(browser, 10s)) << browserProcesses(browser) << " processes left";
}

TEST_F(RealWeb, NoBrowserOutlivesAKilledDaemon)
{
    bootDemo();
    pid_t browser = browserOf("web-1");
    ASSERT_GT(browser, 0);
    ASSERT_GT(browserProcesses(browser), 0);
    // SIGKILL leaves the daemon no say: the kernel's parent-death signal and the closed pipe do it.
    pid_t killed = daemon->pid();
    ::kill(killed, SIGKILL);
    EXPECT_TRUE(noBrowserWithin(browser, 15s)) << browserProcesses(browser) << " processes left";

    // The profile it left is removed by the next daemon's first browser.
    auto leftBy = [&] {
        int count = 0;
        std::string prefix = "vellumcord-chromium-" + std::to_string(killed) + "-";
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
            if (entry.path().filename().string().starts_with(prefix))
                ++count;
        }
        return count;
    };
    EXPECT_EQ(leftBy(), 1);
    daemon = std::make_unique<DaemonProcess>(std::vector<std::string> { "--web-driver", "chromium" });
    client = std::make_unique<WsClient>(daemon->port());
    ASSERT_TRUE(client->waitForType("hello"));
    bootDemo();
    EXPECT_EQ(leftBy(), 0);
    EXPECT_EQ(daemon->terminate(), 0) << daemon->stderrText();
}

} // namespace
