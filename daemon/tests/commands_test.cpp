#include "agent/commands.hpp"

#include <gtest/gtest.h>

using namespace vellumcord;

namespace {

struct ParseCase {
    const char* text;
    CommandKind kind;
    const char* argument;
    const char* deviceHint;
    bool flutter;
};

class CommandParsing : public ::testing::TestWithParam<ParseCase> { };

TEST_P(CommandParsing, ReadsKindArgumentAndDevice)
{
    const ParseCase& c = GetParam();
    Command command = parseCommand(c.text);
    EXPECT_EQ(command.kind, c.kind) << c.text;
    EXPECT_EQ(command.argument, c.argument) << c.text;
    EXPECT_EQ(command.deviceHint, c.deviceHint) << c.text;
    EXPECT_EQ(command.flutter, c.flutter) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, CommandParsing,
    ::testing::Values(ParseCase { "open https://example.com", CommandKind::BootWeb, "https://example.com", "", false },
        ParseCase { "OPEN example.com/Login", CommandKind::BootWeb, "https://example.com/Login", "", false },
        ParseCase { "start web at http://127.0.0.1:5173", CommandKind::BootWeb, "http://127.0.0.1:5173", "", false },
        ParseCase { "boot web", CommandKind::BootWeb, "https://example.com", "", false },
        ParseCase { "open the login screen", CommandKind::Unknown, "", "", false },
        ParseCase { "open javascript://alert(1)", CommandKind::Unknown, "", "", false },
        ParseCase { "open demo", CommandKind::BootWeb, "https://demo.vellumcord.invalid/", "", false },
        ParseCase { "go to Demo on web-1", CommandKind::Navigate, "https://demo.vellumcord.invalid/", "web-1", false },
        ParseCase { "go to https://example.org on web-2", CommandKind::Navigate, "https://example.org", "web-2", false },
        ParseCase { "attach android", CommandKind::AttachAndroid, "", "", false },
        ParseCase { "Attach Flutter Android", CommandKind::AttachAndroid, "", "", true },
        ParseCase { "attach ios flutter", CommandKind::AttachIos, "", "", true },
        ParseCase { "attach a toaster", CommandKind::Unknown, "", "", false },
        ParseCase { "detach Android-1", CommandKind::Detach, "android-1", "", false },
        ParseCase { "detach", CommandKind::Unknown, "", "", false }, ParseCase { "tap Sign in", CommandKind::Tap, "Sign in", "", false },
        ParseCase { "Tap Sign in on ANDROID", CommandKind::Tap, "Sign in", "android", false },
        ParseCase { "tap Log on screen", CommandKind::Tap, "Log on screen", "", false },
        ParseCase { "click Continue on web-1", CommandKind::Tap, "Continue", "web-1", false },
        ParseCase { "type Hello World", CommandKind::TypeText, "Hello World", "", false },
        ParseCase { "type ops@example.com on ios-3", CommandKind::TypeText, "ops@example.com", "ios-3", false },
        ParseCase { "scroll", CommandKind::Scroll, "down", "", false },
        ParseCase { "scroll UP on android", CommandKind::Scroll, "up", "android", false },
        ParseCase { "scroll sideways", CommandKind::Unknown, "", "", false },
        ParseCase { "Screenshot", CommandKind::Screenshot, "", "", false },
        ParseCase { "screenshot on web", CommandKind::Screenshot, "", "web", false },
        ParseCase { "screenshot the moon", CommandKind::Unknown, "", "", false }, ParseCase { "tree", CommandKind::UiTree, "", "", false },
        ParseCase { "ui tree on ios", CommandKind::UiTree, "", "ios", false }, ParseCase { "layout", CommandKind::Layout, "", "", false },
        ParseCase { "design tokens", CommandKind::Tokens, "", "", false }, ParseCase { "compare", CommandKind::Compare, "", "", false },
        ParseCase { "wait", CommandKind::WaitFor, "", "", false },
        ParseCase { "wait for Sign in on android-1", CommandKind::WaitFor, "Sign in", "android-1", false },
        ParseCase { "fail", CommandKind::Fail, "", "", false }, ParseCase { "Demo", CommandKind::Demo, "", "", false },
        ParseCase { "help", CommandKind::Help, "", "", false }, ParseCase { "hello there", CommandKind::Unknown, "", "", false },
        ParseCase { "typewriter", CommandKind::Unknown, "", "", false }, ParseCase { "console", CommandKind::Console, "", "", false },
        ParseCase { "console messages on web-2", CommandKind::Console, "", "web-2", false },
        ParseCase { "console since 3", CommandKind::Console, "", "", false },
        ParseCase { "console since then", CommandKind::Unknown, "", "", false },
        ParseCase { "network requests with static on web", CommandKind::Network, "", "web", false },
        ParseCase { "network everything", CommandKind::Unknown, "", "", false },
        // Neither reads a trailing "on …": an expression or a path may hold the words.
        ParseCase { "evaluate document.title", CommandKind::Evaluate, "document.title", "", false },
        ParseCase { "eval [1, 2].map(x => x * 2) on web", CommandKind::Evaluate, "[1, 2].map(x => x * 2) on web", "", false },
        ParseCase { "evaluate", CommandKind::Unknown, "", "", false },
        ParseCase { "upload /srv/app/logo.png to Attach file", CommandKind::Upload, "Attach file", "", false },
        ParseCase { "upload /srv/app/logo.png", CommandKind::Unknown, "", "", false }));

TEST(CommandParsing, ReadsTheFilesOfAnUploadAndTheCursorsOfTheLogs)
{
    Command upload = parseCommand("upload /srv/my app/a.png, /srv/b.pdf to Choose files");
    EXPECT_EQ(upload.paths, (std::vector<std::string> { "/srv/my app/a.png", "/srv/b.pdf" }));
    EXPECT_EQ(upload.argument, "Choose files");
    Command network = parseCommand("network since 12 with static");
    EXPECT_EQ(network.kind, CommandKind::Network);
    EXPECT_EQ(network.since, "12");
    EXPECT_TRUE(network.includeStatic);
    EXPECT_FALSE(parseCommand("console with static").kind == CommandKind::Console);
}

struct AimCase {
    const char* text;
    CommandKind kind;
    const char* argument;
    const char* ref;
    const char* target;
    const char* fallback;
    bool submit;
};

class CommandAiming : public ::testing::TestWithParam<AimCase> { };

TEST_P(CommandAiming, ReadsTheElementByReferenceOrLabel)
{
    const AimCase& c = GetParam();
    Command command = parseCommand(c.text);
    EXPECT_EQ(command.kind, c.kind) << c.text;
    EXPECT_EQ(command.argument, c.argument) << c.text;
    EXPECT_EQ(command.aim.ref, c.ref) << c.text;
    EXPECT_EQ(command.aim.target, c.target) << c.text;
    EXPECT_EQ(command.fallback, c.fallback) << c.text;
    EXPECT_EQ(command.submit, c.submit) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, CommandAiming,
    ::testing::Values(AimCase { "tap e12", CommandKind::Tap, "e12", "e12", "", "", false },
        AimCase { "tap Delete on web-1", CommandKind::Tap, "Delete", "", "Delete", "", false },
        AimCase { "tap e12x", CommandKind::Tap, "e12x", "", "e12x", "", false },
        // The scripted agent's own default: the focused field, else the Email field.
        AimCase { "type hello", CommandKind::TypeText, "hello", "", "", "Email", false },
        AimCase { "type hunter2 into Password and submit on web-1", CommandKind::TypeText, "hunter2", "", "Password", "", true },
        AimCase { "type a into b into e7", CommandKind::TypeText, "a into b", "e7", "", "", false },
        AimCase { "type into", CommandKind::TypeText, "into", "", "", "Email", false },
        AimCase { "type and submit", CommandKind::TypeText, "and submit", "", "", "Email", false },
        AimCase { "type", CommandKind::Unknown, "", "", "", "", false },
        AimCase { "hover over e3", CommandKind::Hover, "e3", "e3", "", "", false },
        AimCase { "select Team in Plan", CommandKind::SelectOption, "Team in Plan", "", "Plan", "", false }));

TEST(CommandWords, ReadFormsKeysOptionsAndHistory)
{
    Command fill = parseCommand("fill Email with ops@example.com, e4 with hunter2 on web-1");
    ASSERT_EQ(fill.kind, CommandKind::FillForm);
    EXPECT_EQ(fill.deviceHint, "web-1");
    ASSERT_EQ(fill.fields.size(), 2u);
    EXPECT_EQ(fill.fields[0].aim.target, "Email");
    EXPECT_EQ(fill.fields[0].value, "ops@example.com");
    EXPECT_EQ(fill.fields[1].aim.ref, "e4");
    EXPECT_EQ(fill.fields[1].value, "hunter2");
    EXPECT_EQ(parseCommand("fill Email").kind, CommandKind::Unknown);

    Command chord = parseCommand("press Control+Shift+Tab");
    ASSERT_EQ(chord.kind, CommandKind::PressKey);
    EXPECT_EQ(chord.argument, "Tab");
    EXPECT_EQ(chord.values, (std::vector<std::string> { "Control", "Shift" }));
    EXPECT_EQ(parseCommand("press back on android").deviceHint, "android");

    Command several = parseCommand("select Red, Blue in e7");
    EXPECT_EQ(several.values, (std::vector<std::string> { "Red", "Blue" }));
    EXPECT_EQ(several.aim.ref, "e7");
    EXPECT_TRUE(parseCommand("select Red").aim.empty());

    // "navigate back" is a step in the history, not an address.
    EXPECT_EQ(parseCommand("navigate back").kind, CommandKind::NavigateBack);
    EXPECT_EQ(parseCommand("go back on web-2").deviceHint, "web-2");
    EXPECT_EQ(parseCommand("forward").kind, CommandKind::NavigateForward);
    EXPECT_EQ(parseCommand("back to the start").kind, CommandKind::Unknown);
}

TEST(CommandWords, ReadWaitsPausesAndTheirLimits)
{
    struct Case {
        const char* text;
        const char* argument;
        const char* goneText;
        std::optional<int64_t> timeMs;
        std::optional<int64_t> timeoutMs;
    };
    const Case cases[] {
        { "wait", "", "", std::nullopt, std::nullopt },
        { "wait 2 s", "", "", 2000, std::nullopt },
        { "wait 1500 ms on web-1", "", "", 1500, std::nullopt },
        { "wait a while", "", "", std::nullopt, std::nullopt },
        { "wait for Saved within 10 s", "Saved", "", std::nullopt, 10000 },
        { "wait for Saving… to go", "", "Saving…", std::nullopt, std::nullopt },
        { "wait for Saving to go within 800 ms on android", "", "Saving", std::nullopt, 800 },
        { "wait for the end within reason", "the end within reason", "", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        Command command = parseCommand(c.text);
        EXPECT_EQ(command.kind, CommandKind::WaitFor) << c.text;
        EXPECT_EQ(command.argument, c.argument) << c.text;
        EXPECT_EQ(command.goneText, c.goneText) << c.text;
        EXPECT_EQ(command.timeMs, c.timeMs) << c.text;
        EXPECT_EQ(command.timeoutMs, c.timeoutMs) << c.text;
    }
}

TEST(InstructionSplitting, SeparatesOnSemicolonsLineBreaksAndThen)
{
    auto commands = parseInstruction("open example.com; attach android\nTap Sign in THEN type hi then screenshot");
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[0].kind, CommandKind::BootWeb);
    EXPECT_EQ(commands[1].kind, CommandKind::AttachAndroid);
    EXPECT_EQ(commands[2].kind, CommandKind::Tap);
    EXPECT_EQ(commands[2].argument, "Sign in");
    EXPECT_EQ(commands[3].kind, CommandKind::TypeText);
    EXPECT_EQ(commands[3].argument, "hi");
    EXPECT_EQ(commands[4].kind, CommandKind::Screenshot);
}

TEST(InstructionSplitting, SkipsEmptyPiecesAndFillerWords)
{
    auto commands = parseInstruction(" ; ;\n\nplease screenshot;; and then tree ");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].kind, CommandKind::Screenshot);
    EXPECT_EQ(commands[1].kind, CommandKind::UiTree);
}

TEST(DemoScript, EveryStepIsAKnownCommand)
{
    auto steps = demoScript();
    ASSERT_FALSE(steps.empty());
    for (const auto& step : steps) {
        EXPECT_NE(step.kind, CommandKind::Unknown) << step.original;
        EXPECT_FALSE(toolName(step.kind).empty()) << step.original;
        EXPECT_FALSE(actionType(step.kind).empty()) << step.original;
    }
    EXPECT_EQ(steps.front().kind, CommandKind::BootWeb);
}

} // namespace
