#include "bridge/protocol.hpp"

#include <gtest/gtest.h>

using namespace vellumcord;

namespace {

TEST(ClientMessages, ReadsEveryTypeTheInterfaceSends)
{
    EXPECT_TRUE(std::holds_alternative<incoming::RequestDevices>(*parseClientMessage(R"({"type":"requestDevices"})")));
    EXPECT_TRUE(std::holds_alternative<incoming::DisableRelay>(*parseClientMessage(R"({"type":"disableRelay"})")));

    auto relay = std::get<incoming::EnableRelay>(*parseClientMessage(R"({"type":"enableRelay","token":"t0k","relayUrl":"wss://r/relay"})"));
    EXPECT_EQ(relay.token, "t0k");
    EXPECT_EQ(relay.relayUrl, "wss://r/relay");

    auto chat = std::get<incoming::Chat>(*parseClientMessage(R"({"type":"chat","text":"  tap Sign in \n","paths":["/a","/b"]})"));
    EXPECT_EQ(chat.text, "tap Sign in");
    EXPECT_EQ(chat.paths, (std::vector<std::string> { "/a", "/b" }));

    auto approve = std::get<incoming::Decide>(*parseClientMessage(R"({"type":"decide","decision":{"id":"x1","approve":true}})"));
    EXPECT_EQ(approve.id, "x1");
    EXPECT_TRUE(approve.approve);
    EXPECT_FALSE(approve.reason.has_value());

    auto deny = std::get<incoming::Decide>(
        *parseClientMessage(R"({"type":"decide","decision":{"id":"x2","approve":false,"reason":"denied in cockpit"}})"));
    EXPECT_FALSE(deny.approve);
    EXPECT_EQ(deny.reason, "denied in cockpit");

    EXPECT_EQ(std::get<incoming::SetMode>(*parseClientMessage(R"({"type":"setMode","mode":"auto-pilot"})")).mode, ControlMode::AutoPilot);
    EXPECT_EQ(std::get<incoming::CaptureFrame>(*parseClientMessage(R"({"type":"captureFrame","device":"web-1"})")).device, "web-1");
    EXPECT_EQ(std::get<incoming::OperatorProof>(*parseClientMessage(R"({"type":"operatorProof","proof":"0af3"})")).proof, "0af3");
    EXPECT_EQ(std::get<incoming::ProjectScope>(*parseClientMessage(R"({"type":"projectScope","paths":["/srv/app","/srv/a.csv"]})")).paths,
        (std::vector<std::string> { "/srv/app", "/srv/a.csv" }));
    EXPECT_TRUE(std::get<incoming::ProjectScope>(*parseClientMessage(R"({"type":"projectScope","paths":[]})")).paths.empty());
}

TEST(ClientMessages, AProjectScopeOverItsBoundsIsIgnored)
{
    Json many { { "type", "projectScope" }, { "paths", std::vector<std::string>(incoming::kMaxScopePaths + 1, "/a") } };
    EXPECT_FALSE(parseClientMessage(many.dump()).has_value());
    Json longPath { { "type", "projectScope" }, { "paths", { std::string(incoming::kMaxScopePathBytes + 1, 'a') } } };
    EXPECT_FALSE(parseClientMessage(longPath.dump()).has_value());
}

class IgnoredClientMessage : public ::testing::TestWithParam<const char*> { };

TEST_P(IgnoredClientMessage, IsDroppedAsAWhole)
{
    EXPECT_FALSE(parseClientMessage(GetParam()).has_value()) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Table, IgnoredClientMessage,
    ::testing::Values("", "not json", "{\"type\":\"chat\",", "[1,2]", "\"requestDevices\"", "{}", R"({"type":7})",
        R"({"type":"RequestDevices"})", R"({"type":"launchMissiles"})", R"({"type":"chat"})", R"({"type":"chat","text":"   \n"})",
        R"({"type":"chat","text":"hi","paths":"/a"})", R"({"type":"chat","text":"hi","paths":[1]})", R"({"type":"decide"})",
        R"({"type":"decide","decision":{"id":"x"}})", R"({"type":"decide","decision":{"approve":true}})",
        R"({"type":"decide","decision":{"id":"x","approve":"yes"}})", R"({"type":"setMode","mode":"turbo"})", R"({"type":"setMode"})",
        R"({"type":"captureFrame"})", R"({"type":"captureFrame","device":3})", R"({"type":"enableRelay","token":"t"})",
        R"({"type":"enableRelay","relayUrl":"wss://r"})", R"({"type":"operatorProof"})", R"({"type":"operatorProof","proof":7})",
        R"({"type":"projectScope"})", R"({"type":"projectScope","paths":"/a"})", R"({"type":"projectScope","paths":["/a",2]})"));

TEST(DaemonMessages, WriteTypeFirstAndMembersInOrder)
{
    EXPECT_EQ(
        outgoing::hello("s-1", ControlMode::CoPilot), R"({"type":"hello","sessionId":"s-1","mode":"co-pilot","accepts":["projectScope"]})");
    EXPECT_EQ(outgoing::hello("s-1", ControlMode::Manual, "00ff"),
        R"({"type":"hello","sessionId":"s-1","mode":"manual","operatorChallenge":"00ff","accepts":["projectScope"]})");
    EXPECT_EQ(outgoing::operatorAccepted(), R"({"type":"operatorAccepted"})");
    EXPECT_EQ(outgoing::devices({ { "android-1", "Pixel 8", "android", true, { 412, 915 }, 2.625 } }),
        R"({"type":"devices","devices":[{"id":"android-1","name":"Pixel 8","platform":"android","flutter":true,)"
        R"("viewport":{"width":412.0,"height":915.0},"devicePixelRatio":2.625}]})");
    EXPECT_EQ(outgoing::frame("web-1", { "jpeg", "QUJD" }),
        R"({"type":"frame","frame":{"device":"web-1","image":{"format":"jpeg","base64":"QUJD"}}})");
    EXPECT_EQ(outgoing::approvalRequested({ "a1", { "tap", "ios-1" }, "tap x" }),
        R"({"type":"approvalRequested","approval":{"id":"a1","action":{"type":"tap","device":"ios-1"},"summary":"tap x"}})");
    EXPECT_EQ(outgoing::relayStatus(false, std::nullopt), R"({"type":"relayStatus","connected":false})");
    EXPECT_EQ(
        outgoing::relayStatus(false, "relay unreachable: r"), R"({"type":"relayStatus","connected":false,"error":"relay unreachable: r"})");
    EXPECT_EQ(outgoing::chatDone(), R"({"type":"chatDone"})");
    EXPECT_EQ(outgoing::chatError("c", "boom"), R"({"type":"chatError","id":"c","message":"boom"})");
}

TEST(DaemonMessages, LogEntriesCarryEveryResultKind)
{
    LogEntry entry { "e1", 1700000000123, { "tap", "web-1" }, true, "tap “Go”", 42,
        ActionResult::failure({ "denied", "the operator denied this action", "denied in cockpit" }) };
    EXPECT_EQ(outgoing::actionLogged(entry),
        R"({"type":"actionLogged","entry":{"id":"e1","at":1700000000123,"action":{"type":"tap","device":"web-1"},"gated":true,)"
        R"("summary":"tap “Go”","durationMs":42,"result":{"ok":false,"kind":"error","error":{"code":"denied",)"
        R"("message":"the operator denied this action","reason":"denied in cockpit"}}}})");

    EXPECT_EQ(ActionResult::ack().value.dump(), R"({"ok":true,"kind":"ack"})");
    EXPECT_EQ(ActionResult::imageUnchanged().value.dump(), R"({"ok":true,"kind":"image","image":{"unchanged":true}})");
    EXPECT_EQ(ActionResult::image({ "jpeg", "AA==" }).value.dump(),
        R"({"ok":true,"kind":"image","image":{"format":"jpeg","base64":"AA==","unchanged":false}})");
    EXPECT_EQ(
        ActionResult::tree("dom", 3, "t").value.dump(), R"({"ok":true,"kind":"tree","tree":{"mode":"dom","nodeCount":3,"text":"t"}})");
    EXPECT_EQ(ActionResult::layout(Json { { "summary", "s" } }).value.dump(), R"({"ok":true,"kind":"layout","layout":{"summary":"s"}})");
    EXPECT_EQ(ActionResult::tokens(Json { { "a", 1 } }).value.dump(), R"({"ok":true,"kind":"tokens","tokens":{"tokens":{"a":1}}})");
    EXPECT_EQ(ActionResult::comparison(Json { { "identical", true } }).value.dump(),
        R"({"ok":true,"kind":"comparison","comparison":{"identical":true}})");
    EXPECT_EQ(ActionResult::failure({ "timeout", "late", std::nullopt }).value.dump(),
        R"({"ok":false,"kind":"error","error":{"code":"timeout","message":"late"}})");
}

TEST(DaemonMessages, InvalidUtf8IsReplacedNotThrown)
{
    std::string broken = "caf\xc3";
    std::string message;
    ASSERT_NO_THROW(message = outgoing::chatDelta("c", broken));
    EXPECT_NE(message.find("caf\xEF\xBF\xBD"), std::string::npos);
}

// A logged result never makes a message larger than the bound: its longest texts are cut, the rest
// of the entry stays as it was.
TEST(LoggedAction, IsCutToTheBound)
{
    struct Case {
        const char* name;
        ActionResult result;
        size_t bound;
    };
    std::string lines;
    for (int i = 0; i < 4000; ++i)
        lines += "button \"é " + std::to_string(i) + "\"\n"; // two-byte characters, so a cut can fall inside one
    const Case cases[] = {
        { "small result", ActionResult::tree("accessibility", 2, "button \"Go\"\n"), 65536 },
        { "tree past the bound", ActionResult::tree("accessibility", 4000, lines), 65536 },
        { "escaped text past the bound", ActionResult::tree("accessibility", 1, std::string(100000, '\n')), 65536 },
        { "reason past the bound", ActionResult::failure({ "element_not_found", "no element matches", std::string(200000, 'y') }), 65536 },
    };
    for (const auto& c : cases) {
        LogEntry entry { "id-1", 5, { "getUiTree", "web-1" }, false, "UI tree of web-1", 7, c.result };
        std::string message = outgoing::actionLogged(entry, c.bound);
        EXPECT_LE(message.size(), c.bound) << c.name;
        Json parsed = Json::parse(message); // still valid UTF-8 and JSON after the cut
        EXPECT_EQ(parsed["entry"]["summary"], "UI tree of web-1") << c.name;
        EXPECT_EQ(parsed["entry"]["result"]["ok"], c.result.value["ok"]) << c.name;
        if (outgoing::actionLogged(entry).size() <= c.bound)
            EXPECT_EQ(message, outgoing::actionLogged(entry)) << c.name;
        else
            EXPECT_TRUE(parsed.dump().find("…") != std::string::npos) << c.name;
    }
}

} // namespace
