// The aiming tools on the simulated sessions: what an aim resolves to, and what a tap or typing
// does with it, run on an I/O context of the test's own.

#include "devices/sim_session.hpp"

#include <boost/asio/co_spawn.hpp>

#include <gtest/gtest.h>

using namespace vellumcord;

namespace {

class SimAiming : public ::testing::Test {
protected:
    // Runs one operation of the session to its end.
    template<typename T> T run(asio::awaitable<T> operation)
    {
        std::optional<T> result;
        std::exception_ptr failure;
        asio::co_spawn(io, std::move(operation), [&](std::exception_ptr error, T value) {
            failure = error;
            result = std::move(value);
        });
        io.restart();
        io.run();
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }

    std::shared_ptr<DeviceSession> start(const std::string& platform)
    {
        SimDrivers drivers(io, pool);
        DeviceDrivers::Started started = platform == "web" ? run(drivers.bootWeb("web-1", "https://example.com"))
                                                           : run(drivers.attachPhone(platform + "-1", platform, false));
        return started.session;
    }

    std::string treeOf(DeviceSession& session) { return run(session.tree()).result.value["tree"]["text"]; }

    std::string refOf(DeviceSession& session, const std::string& label)
    {
        Aim aim { {}, label };
        Resolution found = run(session.resolve(aim));
        return found.ok() ? found.element->ref : std::string();
    }

    asio::io_context io;
    asio::thread_pool pool { 1 };
};

struct AimCase {
    const char* name;
    Aim aim;
    const char* code;        // the failure, or empty
    const char* description; // what a card names, when found
};

TEST_F(SimAiming, ResolvesAReferenceALabelOrTheFocusOrSaysWhyNot)
{
    auto session = start("android");
    std::string tree = treeOf(*session);
    const AimCase cases[] {
        { "a label in any case", { {}, "SIGN IN" }, "", "button “Sign in”" },
        { "an element id", { {}, "forgot" }, "", "link “Forgot password?”" },
        { "part of one label", { {}, "password" }, "", "link “Forgot password?”" },
        { "part of three labels", { {}, "in" }, "ambiguous_target", "" },
        { "no label", { {}, "Launch sequence" }, "element_not_found", "" },
        { "a reference no tree gave", { "e999", {} }, "stale_ref", "" },
        { "nothing focused", {}, "nothing_focused", "" },
    };
    for (const auto& c : cases) {
        Resolution found = run(session->resolve(c.aim));
        EXPECT_EQ(found.ok() ? std::string() : found.error.code, c.code) << c.name;
        if (found.ok()) {
            EXPECT_EQ(describeElement(*found.element), c.description) << c.name;
            // The tree shows the reference the element resolved to.
            EXPECT_NE(tree.find("[ref=" + found.element->ref + "]"), std::string::npos) << c.name << "\n" << tree;
        }
    }
    Aim ambiguous { {}, "in" };
    std::string reason = run(session->resolve(ambiguous)).error.reason.value_or("");
    for (const char* listed : { "button “Sign in”", "listitem “Inbox”", "listitem “Billing”" })
        EXPECT_NE(reason.find(listed), std::string::npos) << reason;
}

TEST_F(SimAiming, AReferenceStaysUntilThePageChanges)
{
    auto session = start("web");
    std::string ref = refOf(*session, "Continue");
    ASSERT_FALSE(ref.empty());
    treeOf(*session);
    EXPECT_EQ(refOf(*session, "Continue"), ref);
    Aimed byRef { { ref, {} }, std::nullopt };
    EXPECT_TRUE(run(session->tap(byRef)).result.ok());
    run(session->navigate("https://example.org"));
    EXPECT_EQ(run(session->tap(byRef)).result.value["error"]["code"], "stale_ref");
}

TEST_F(SimAiming, TypingReplacesTheFieldAndATapChecksTheClearedElementFirst)
{
    auto session = start("ios");
    // Nothing has the focus: the scripted agent's fallback names the field.
    DeviceSession::Typing first { "first", {}, false, "Email" };
    EXPECT_TRUE(run(session->typeText(first)).result.ok());
    DeviceSession::Typing second { "second", {}, true, {} };
    ActionOutcome typed = run(session->typeText(second));
    EXPECT_TRUE(typed.result.ok());
    EXPECT_EQ(typed.report, "Typed “second” into textfield “Email” and pressed Enter.");
    EXPECT_NE(treeOf(*session).find("value=\"second\""), std::string::npos);
    DeviceSession::Typing intoButton { "x", { { {}, "Sign in" }, std::nullopt }, false, {} };
    EXPECT_EQ(run(session->typeText(intoButton)).result.value["error"]["code"], "not_editable");

    // A card that named another element than the one under the reference now: nothing is done.
    std::string ref = refOf(*session, "Forgot password?");
    Aimed cleared { { ref, {} }, AimedElement { ref, "link", "Forgotten password?", {}, false } };
    ActionOutcome refused = run(session->tap(cleared));
    EXPECT_EQ(refused.result.value["error"]["code"], "target_changed");
    EXPECT_EQ(refused.result.value["error"]["reason"], "it was link “Forgotten password?”, it is now link “Forgot password?”");
}

struct ToolCase {
    const char* platform;
    const char* tool;     // "press <key>", "select", "hover", "back", "forward", "dialog"
    const char* argument; // the key, or the element aimed at
    const char* code;     // the failure, or empty
};

TEST_F(SimAiming, EachToolRunsWhereItHasAMeaningAndIsRefusedWhereItHasNone)
{
    const ToolCase cases[] {
        { "android", "press", "back", "" },
        { "android", "press", "HOME", "" },
        { "android", "press", "Enter", "" },
        { "android", "press", "Tab", "not_supported_on_android" },
        { "ios", "press", "home", "" },
        { "ios", "press", "back", "not_supported_on_ios" },
        { "ios", "press", "PageDown", "not_supported_on_ios" },
        { "web", "press", "Tab", "" },
        { "web", "press", "back", "not_supported_on_web" },
        { "web", "press", "Hyper", "unknown_key" },
        { "android", "hover", "Sign in", "not_supported_on_android" },
        { "web", "hover", "Continue", "" },
        { "ios", "select", "Sign in", "not_supported_on_ios" },
        { "web", "select", "Continue", "not_a_select" },
        { "android", "back", "", "not_supported_on_android" },
        { "web", "back", "", "no_history" },
        { "ios", "forward", "", "not_supported_on_ios" },
        { "web", "dialog", "", "no_dialog" },
    };
    for (const auto& c : cases) {
        auto session = start(c.platform);
        std::string tool = c.tool;
        Aimed element { { {}, c.argument }, std::nullopt };
        std::vector<std::string> values { "One" };
        ActionOutcome outcome;
        if (tool == "press")
            outcome = run(session->pressKey(c.argument, {}));
        else if (tool == "hover")
            outcome = run(session->hover(element));
        else if (tool == "select")
            outcome = run(session->selectOption(element, values));
        else if (tool == "dialog")
            outcome = run(session->handleDialog(true, std::nullopt));
        else
            outcome
                = run(session->navigateHistory(tool == "back" ? DeviceSession::HistoryStep::Back : DeviceSession::HistoryStep::Forward));
        std::string code = outcome.result.ok() ? std::string() : outcome.result.value["error"]["code"].get<std::string>();
        EXPECT_EQ(code, c.code) << c.platform << " " << tool << " " << c.argument;
    }
}

TEST_F(SimAiming, BackspaceOnAPhoneTakesTheLastCharacterOfTheFocusedField)
{
    auto session = start("android");
    DeviceSession::Typing typing { "añ", {}, false, "Email" };
    ASSERT_TRUE(run(session->typeText(typing)).result.ok());
    EXPECT_TRUE(run(session->pressKey("Backspace", {})).result.ok());
    EXPECT_NE(treeOf(*session).find("value=\"a\""), std::string::npos);
}

TEST_F(SimAiming, AWaitEndsOnceWhatItWaitsForHoldsOrFailsNamingIt)
{
    auto session = start("android");
    struct Case {
        DeviceSession::Waiting waiting;
        const char* code;
        const char* message;
    };
    const Case cases[] {
        { { "Sign in", {}, std::nullopt, std::nullopt }, "", "" },
        { { {}, "Launch", std::nullopt, std::nullopt }, "", "" },
        { { "Launch", {}, std::nullopt, 300 }, "timeout", "“Launch” did not appear within 300 ms" },
        { { "Sign in", "Inbox", std::nullopt, 200 }, "timeout", "waited 200 ms for “Sign in” to appear and “Inbox” to go" },
        { { {}, {}, 120, std::nullopt }, "", "" },
    };
    for (const auto& c : cases) {
        ActionOutcome outcome = run(session->waitFor(c.waiting));
        std::string code = outcome.result.ok() ? std::string() : outcome.result.value["error"]["code"].get<std::string>();
        EXPECT_EQ(code, c.code) << c.waiting.text << "/" << c.waiting.goneText;
        if (!outcome.result.ok())
            EXPECT_EQ(outcome.result.value["error"]["message"], c.message);
        else
            EXPECT_EQ(outcome.result.value["kind"], "wait");
    }
    EXPECT_EQ(waitLimit(90000, DeviceSession::kDefaultWaitMs), DeviceSession::kLongestWaitMs);
    EXPECT_EQ(waitLimit(std::nullopt, DeviceSession::kDefaultWaitMs), 5000);
}

} // namespace
