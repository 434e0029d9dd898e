#include "agent/command_table.hpp"
#include "agent/tools.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace vellumcord;

namespace {

TEST(ToolList, OffersEveryAgentCommandButFailDemoAndHelp)
{
    std::vector<std::string> names;
    for (const CommandSpec* spec : toolSpecs())
        names.emplace_back(spec->tool);
    EXPECT_EQ(names,
        (std::vector<std::string> { "boot_web", "navigate_back", "navigate_forward", "navigate", "attach_android", "attach_ios", "detach",
            "tap", "type_text", "fill_form", "press_key", "select_option", "hover", "handle_dialog", "scroll", "screenshot", "get_ui_tree",
            "get_layout", "get_design_tokens", "compare", "wait_for", "console_messages", "network_requests", "evaluate", "upload_file" }));
    // "fail" shares the tool name "tap": the name finds the real tap.
    ASSERT_NE(toolSpec("tap"), nullptr);
    EXPECT_EQ(toolSpec("tap")->kind, CommandKind::Tap);
    for (auto name : { "fail", "demo", "help", "", "list_devices", "Tap" })
        EXPECT_EQ(toolSpec(name), nullptr) << name;
}

TEST(ToolList, HintsFollowWhatEachToolDoes)
{
    for (const CommandSpec* spec : toolSpecs()) {
        SCOPED_TRACE(std::string(spec->tool));
        EXPECT_FALSE(spec->description.empty());
        // Read-only exactly for the tools that run unattended under co-pilot.
        EXPECT_EQ(spec->hints.readOnly, spec->clearance == ActionClass::Observing);
        EXPECT_EQ(spec->hints.destructive, spec->kind == CommandKind::Detach);
        EXPECT_EQ(spec->hints.openWorld, spec->kind == CommandKind::BootWeb || spec->kind == CommandKind::Navigate);
    }
}

TEST(ToolList, SchemasNameTheirArgumentsAndNoOthers)
{
    for (const CommandSpec* spec : toolSpecs()) {
        SCOPED_TRACE(std::string(spec->tool));
        Json schema = toolInputSchema(*spec);
        EXPECT_EQ(schema["type"], "object");
        EXPECT_EQ(schema["additionalProperties"], false);
        std::set<std::string> required;
        for (const auto& name : schema.value("required", Json::array()))
            required.insert(name.get<std::string>());
        for (const auto& [name, property] : schema["properties"].items()) {
            EXPECT_TRUE(property["type"] == "string" || property["type"] == "boolean"
                || (property["type"] == "array" && property["items"] == Json::parse(R"({"type":"string"})")))
                << name;
            EXPECT_FALSE(property.value("description", "").empty()) << name;
        }
        for (const auto& name : required)
            EXPECT_TRUE(schema["properties"].contains(name)) << name;
        // A call that gives exactly the required arguments, each a valid value, is accepted.
        Json minimal = Json::object();
        for (const auto& name : required) {
            if (schema["properties"][name]["type"] == "array")
                minimal[name] = Json::array({ "/srv/app/logo.png" });
            else
                minimal[name] = name == "url" ? "example.com" : "web-1";
        }
        EXPECT_TRUE(commandFromArguments(spec->tool, minimal).has_value()) << minimal.dump();
    }
    Json scroll = toolInputSchema(*toolSpec("scroll"));
    EXPECT_EQ(scroll["properties"]["direction"]["enum"], Json::parse(R"(["up","down"])"));
    EXPECT_EQ(toolInputSchema(*toolSpec("boot_web"))["required"], Json::parse(R"(["url"])"));
    EXPECT_FALSE(toolInputSchema(*toolSpec("screenshot")).contains("required"));
}

struct GoodCall {
    const char* tool;
    const char* arguments;
    CommandKind kind;
    const char* argument;
    const char* deviceHint;
    bool flutter;
};

class ToolArguments : public ::testing::TestWithParam<GoodCall> { };

TEST_P(ToolArguments, BuildTheCommandTheCardShows)
{
    const GoodCall& c = GetParam();
    auto command = commandFromArguments(c.tool, Json::parse(c.arguments));
    ASSERT_TRUE(command.has_value()) << c.tool << " " << c.arguments << ": " << command.error();
    EXPECT_EQ(command->kind, c.kind);
    EXPECT_EQ(command->argument, c.argument);
    EXPECT_EQ(command->deviceHint, c.deviceHint);
    EXPECT_EQ(command->flutter, c.flutter);
}

INSTANTIATE_TEST_SUITE_P(Table, ToolArguments,
    ::testing::Values(
        GoodCall { "boot_web", R"({"url":"example.com/Login"})", CommandKind::BootWeb, "https://example.com/Login", "", false },
        GoodCall { "boot_web", R"({"url":"demo"})", CommandKind::BootWeb, "https://demo.vellumcord.invalid/", "", false },
        GoodCall { "navigate", R"({"url":"http://127.0.0.1:5173","device":"Web-2"})", CommandKind::Navigate, "http://127.0.0.1:5173",
            "web-2", false },
        GoodCall { "attach_android", "{}", CommandKind::AttachAndroid, "", "", false },
        GoodCall { "attach_ios", R"({"flutter":true})", CommandKind::AttachIos, "", "", true },
        GoodCall { "attach_android", "null", CommandKind::AttachAndroid, "", "", false },
        GoodCall { "detach", R"({"device":"Android-1"})", CommandKind::Detach, "android-1", "", false },
        // Texts run exactly as sent: case, inner and outer spaces, a trailing " on web".
        GoodCall { "tap", R"({"target":"  Add item on web"})", CommandKind::Tap, "  Add item on web", "", false },
        GoodCall {
            "type_text", R"({"text":"ops@example.com\n","device":"ios"})", CommandKind::TypeText, "ops@example.com\n", "ios", false },
        GoodCall { "scroll", "{}", CommandKind::Scroll, "down", "", false },
        GoodCall { "scroll", R"({"direction":"up","device":"android-1"})", CommandKind::Scroll, "up", "android-1", false },
        GoodCall { "screenshot", R"({"device":"web"})", CommandKind::Screenshot, "", "web", false },
        GoodCall { "get_ui_tree", "{}", CommandKind::UiTree, "", "", false },
        GoodCall { "get_layout", "{}", CommandKind::Layout, "", "", false },
        GoodCall { "get_design_tokens", "{}", CommandKind::Tokens, "", "", false },
        GoodCall { "compare", "{}", CommandKind::Compare, "", "", false },
        GoodCall { "wait_for", "{}", CommandKind::WaitFor, "", "", false },
        GoodCall { "wait_for", R"({"text":"Item 1"})", CommandKind::WaitFor, "Item 1", "", false },
        GoodCall { "console_messages", R"({"device":"web-1","since":"12"})", CommandKind::Console, "", "web-1", false },
        GoodCall { "network_requests", R"({"include_static":true})", CommandKind::Network, "", "", false },
        GoodCall { "evaluate", R"({"expression":"document.title"})", CommandKind::Evaluate, "document.title", "", false },
        GoodCall { "upload_file", R"({"target":"Attach","paths":["/a/b.png"]})", CommandKind::Upload, "Attach", "", false }));

TEST(ToolArgumentsOfTheRecoveryTools, ReadCursorsFlagsAndPaths)
{
    auto network = commandFromArguments("network_requests", Json::parse(R"({"since":"7","include_static":true})"));
    ASSERT_TRUE(network.has_value());
    EXPECT_EQ(network->since, "7");
    EXPECT_TRUE(network->includeStatic);
    EXPECT_FALSE(network->flutter);
    auto upload = commandFromArguments("upload_file", Json::parse(R"({"target":"Attach","paths":["/a/b.png","/a/c d.pdf"]})"));
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(upload->paths, (std::vector<std::string> { "/a/b.png", "/a/c d.pdf" }));
    // The control that opens the chooser, by its name or by its reference from the tree.
    EXPECT_EQ(upload->aim.target, "Attach");
    auto byRef = commandFromArguments("upload_file", Json::parse(R"({"target":"e12","paths":["/a/b.png"]})"));
    ASSERT_TRUE(byRef.has_value());
    EXPECT_EQ(byRef->aim.ref, "e12");
    // 2,000 characters (not bytes) is the longest expression; one more is refused, never cut.
    std::string longest;
    for (int i = 0; i < 2000; ++i)
        longest += "é";
    EXPECT_TRUE(commandFromArguments("evaluate", Json { { "expression", longest } }).has_value());
    auto refused = commandFromArguments("evaluate", Json { { "expression", longest + "x" } });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the expression has 2001 characters; at most 2000 go on the operator's card");
    // The card shows the whole expression.
    Command shown = *commandFromArguments("evaluate", Json { { "expression", longest } });
    EXPECT_EQ(agentSummary("cli", shown, "web-1"), "cli · evaluate “" + longest + "” on web-1");
}

struct BadCall {
    const char* tool;
    const char* arguments;
    const char* error;
};

class BadToolArguments : public ::testing::TestWithParam<BadCall> { };

TEST_P(BadToolArguments, AreRefusedWithWhatIsWrong)
{
    const BadCall& c = GetParam();
    auto command = commandFromArguments(c.tool, Json::parse(c.arguments));
    ASSERT_FALSE(command.has_value()) << c.tool << " " << c.arguments;
    EXPECT_EQ(command.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(Table, BadToolArguments,
    ::testing::Values(BadCall { "fail", "{}", "unknown tool “fail”" }, BadCall { "demo", "{}", "unknown tool “demo”" },
        BadCall { "rm -rf", "{}", "unknown tool “rm -rf”" }, BadCall { "tap\u202E", "{}", "unknown tool “tap\\u202E”" },
        BadCall { "tap", R"(["Add item"])", "the arguments of tap must be a JSON object" },
        BadCall { "tap", "{}", "missing argument “target”" }, BadCall { "boot_web", "{}", "missing argument “url”" },
        BadCall { "detach", "{}", "missing argument “device”" },
        BadCall { "tap", R"({"target":"Add","force":true})", "tap takes no argument “force”" },
        BadCall { "boot_web", R"({"url":"demo","device":"web-1"})", "boot_web takes no argument “device”" },
        BadCall { "screenshot", R"({"Device":"web-1"})", "screenshot takes no argument “Device”" },
        BadCall { "tap", R"({"target":42})", "argument “target” must be a string" },
        BadCall { "tap", R"({"target":null})", "argument “target” must be a string" },
        BadCall { "attach_ios", R"({"flutter":"yes"})", "argument “flutter” must be true or false" },
        BadCall { "scroll", R"({"direction":"sideways"})", "argument “direction” must be “up” or “down”" },
        BadCall { "scroll", R"({"direction":"UP"})", "argument “direction” must be “up” or “down”" },
        BadCall { "tap", R"({"target":"  "})", "argument “target” must not be empty" },
        BadCall { "type_text", R"({"text":""})", "argument “text” must not be empty" },
        BadCall { "screenshot", R"({"device":""})", "argument “device” must not be empty" },
        BadCall { "boot_web", R"({"url":""})", "argument “url” must not be empty" },
        BadCall { "boot_web", R"j({"url":"javascript://alert(1)"})j", "“javascript://alert(1)” is not a web address (http or https)" },
        BadCall { "navigate", R"({"url":"the login screen"})", "“the login screen” is not a web address (http or https)" },
        BadCall { "console_messages", R"({"since":"latest"})", "argument “since” must be a cursor an earlier answer returned" },
        BadCall { "network_requests", R"({"include_static":"yes"})", "argument “include_static” must be true or false" },
        BadCall { "upload_file", R"({"target":"Attach","paths":"/a/b.png"})", "argument “paths” must be a list of strings" },
        BadCall { "upload_file", R"({"target":"Attach","paths":[1]})", "argument “paths” must be a list of strings" },
        BadCall { "upload_file", R"({"target":"Attach","paths":[]})", "argument “paths” must not be empty" },
        BadCall { "upload_file", R"({"paths":["/a"]})", "missing argument “target”" },
        BadCall { "evaluate", R"({"expression":" "})", "argument “expression” must not be empty" }));

struct SummaryCase {
    const char* name;
    const char* client;
    const char* tool;
    const char* arguments;
    const char* device;
    const char* summary;
};

class AgentSummary : public ::testing::TestWithParam<SummaryCase> { };

TEST_P(AgentSummary, NamesTheAgentAndTheExactCall)
{
    const SummaryCase& c = GetParam();
    auto command = commandFromArguments(c.tool, Json::parse(c.arguments));
    ASSERT_TRUE(command.has_value()) << command.error();
    EXPECT_EQ(agentSummary(c.client, *command, c.device), c.summary);
}

INSTANTIATE_TEST_SUITE_P(Table, AgentSummary,
    ::testing::Values(SummaryCase { "plain", "my-agent", "tap", R"({"target":"Add item"})", "web-1", "my-agent · tap “Add item” on web-1" },
        SummaryCase { "address", "claude-code", "boot_web", R"({"url":"demo"})", "web-1",
            "claude-code · boot web session web-1 at “https://demo.vellumcord.invalid/”" },
        SummaryCase { "navigate", "Cursor 1.2 (beta)", "navigate", R"({"url":"example.org/a?b=1"})", "web-2",
            "Cursor 1.2 (beta) · navigate web-2 to “https://example.org/a?b=1”" },
        SummaryCase { "attach", "agent", "attach_ios", R"({"flutter":true})", "ios-1", "agent · attach Flutter iOS session ios-1" },
        SummaryCase { "detach", "agent", "detach", R"({"device":"android"})", "android-3", "agent · detach android-3" },
        SummaryCase { "scroll", "agent", "scroll", "{}", "ios-1", "agent · scroll down on ios-1" },
        SummaryCase { "pause", "agent", "wait_for", "{}", "web-1", "agent · wait on web-1" },
        SummaryCase { "console", "agent", "console_messages", R"({"since":"4"})", "web-1", "agent · console messages of web-1 since 4" },
        SummaryCase { "network", "agent", "network_requests", R"({"include_static":true})", "web-1",
            "agent · network requests of web-1 with static files" },
        // Each file is named, escaped like any text an agent sends.
        SummaryCase { "upload", "agent", "upload_file", R"({"target":"Attach","paths":["/srv/a.png","/srv/b\n.pdf"]})", "web-1",
            "agent · upload “/srv/a.png”, “/srv/b\\n.pdf” through “Attach” on web-1" },
        SummaryCase { "unnamed", "  ", "screenshot", "{}", "web-1", "unnamed agent · screenshot of web-1" },
        // A line break in a text would put a second line on the card that reads like the daemon's.
        SummaryCase { "line break in a text", "agent", "type_text", R"({"text":"hi\nagent · detach web-1"})", "web-1",
            "agent · type “hi\\nagent · detach web-1” on web-1" },
        // U+202E would turn the rest of the line around.
        SummaryCase { "bidirectional control", "agent", "tap", R"({"target":"Cancel\u202E1-bew no “eteleD”"})", "web-1",
            "agent · tap “Cancel\\u202E1-bew no \\u201CeteleD\\u201D” on web-1" },
        // A text cannot close its own quotation marks and go on as words of the card.
        SummaryCase { "quotation marks", "agent", "tap", R"({"target":"OK” on web-1 · detach “web-2"})", "web-1",
            "agent · tap “OK\\u201D on web-1 · detach \\u201Cweb-2” on web-1" },
        SummaryCase { "name with a line break", "my-agent\nother · tap", "screenshot", "{}", "web-1",
            "“my-agent\\nother · tap” · screenshot of web-1" },
        SummaryCase { "name with a bidirectional control", "evil\u202Etnega", "screenshot", "{}", "web-1",
            "“evil\\u202Etnega” · screenshot of web-1" },
        SummaryCase { "41-character name", "abcdefghijklmnopqrstuvwxyz0123456789ABCDE", "screenshot", "{}", "web-1",
            "abcdefghijklmnopqrstuvwxyz0123456789ABCD… · screenshot of web-1" },
        SummaryCase { "41-character quoted name", "ééééééééééééééééééééééééééééééééééééééééé", "screenshot", "{}", "web-1",
            "“éééééééééééééééééééééééééééééééééééééééé…” · screenshot of web-1" },
        SummaryCase { "long argument", "agent", "type_text",
            R"({"text":"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"})",
            "web-1",
            "agent · type "
            "“012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789…” "
            "on web-1" }),
    [](const ::testing::TestParamInfo<SummaryCase>& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

TEST(AgentSummaryNames, AreCutByCharactersNotBytes)
{
    // 40 three-byte characters stay whole; the 41st goes.
    std::string name;
    for (int i = 0; i < 41; ++i)
        name += "名";
    auto command = commandFromArguments("screenshot", Json::object());
    ASSERT_TRUE(command.has_value());
    std::string expected = "“" + name.substr(0, 40 * 3) + "…” · screenshot of web-1";
    EXPECT_EQ(agentSummary(name, *command, "web-1"), expected);
}

} // namespace

namespace {

TEST(ToolAiming, ATargetIsAReferenceOrATreeName)
{
    auto byRef = commandFromArguments("tap", Json { { "target", "e12" } });
    ASSERT_TRUE(byRef.has_value());
    EXPECT_EQ(byRef->aim.ref, "e12");
    EXPECT_TRUE(byRef->aim.target.empty());
    auto byName = commandFromArguments("type_text", Json { { "text", "hunter2" }, { "target", "Password" }, { "submit", true } });
    ASSERT_TRUE(byName.has_value());
    EXPECT_EQ(byName->aim.target, "Password");
    EXPECT_EQ(byName->argument, "hunter2");
    EXPECT_TRUE(byName->submit);
    // Without a target the text goes to the focused field, with no default of the scripted agent's.
    auto focused = commandFromArguments("type_text", Json { { "text", "x" } });
    ASSERT_TRUE(focused.has_value());
    EXPECT_TRUE(focused->aim.empty());
    EXPECT_TRUE(focused->fallback.empty());
    EXPECT_EQ(
        commandFromArguments("type_text", Json { { "text", "x" }, { "target", " " } }).error(), "argument “target” must not be empty");
}

TEST(ToolAiming, FormsKeysOptionsDialogsAndWaitsAreReadFromTheirArguments)
{
    auto form = commandFromArguments("fill_form", Json { { "fields", "Email = ops@example.com\n\n e4 = a=b \nNotes" } });
    ASSERT_TRUE(form.has_value()) << form.error();
    ASSERT_EQ(form->fields.size(), 3u);
    EXPECT_EQ(form->fields[0].aim.target, "Email");
    EXPECT_EQ(form->fields[0].value, "ops@example.com");
    EXPECT_EQ(form->fields[1].aim.ref, "e4");
    EXPECT_EQ(form->fields[1].value, "a=b");
    // A field named without a value is emptied.
    EXPECT_EQ(form->fields[2].aim.target, "Notes");
    EXPECT_EQ(form->fields[2].value, "");
    EXPECT_EQ(commandFromArguments("fill_form", Json { { "fields", " = x" } }).error(), "each line of “fields” must name a target");

    auto chord = commandFromArguments("press_key", Json { { "key", "Control+Shift+Tab" } });
    ASSERT_TRUE(chord.has_value());
    EXPECT_EQ(chord->argument, "Tab");
    EXPECT_EQ(chord->values, (std::vector<std::string> { "Control", "Shift" }));

    auto options = commandFromArguments("select_option", Json { { "target", "e7" }, { "values", "Red\nDark blue\n" } });
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->aim.ref, "e7");
    EXPECT_EQ(options->values, (std::vector<std::string> { "Red", "Dark blue" }));

    auto answer = commandFromArguments("handle_dialog", Json { { "accept", false } });
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->accept);
    EXPECT_FALSE(answer->promptText);
    EXPECT_EQ(commandFromArguments("handle_dialog", Json { { "prompt_text", "Ada" } })->promptText, "Ada");

    auto wait = commandFromArguments("wait_for", Json { { "gone_text", "Saving…" }, { "timeout_ms", "12000" } });
    ASSERT_TRUE(wait.has_value());
    EXPECT_EQ(wait->goneText, "Saving…");
    EXPECT_EQ(wait->timeoutMs, 12000);
    EXPECT_EQ(
        commandFromArguments("wait_for", Json { { "time_ms", "2 s" } }).error(), "argument “time_ms” must be a number of milliseconds");
}

TEST(ToolAiming, EveryTextOfACallIsShownEscapedOnItsCard)
{
    auto form = commandFromArguments("fill_form", Json { { "fields", "Email = a”\u202E · detach “web-2" } });
    ASSERT_TRUE(form.has_value());
    EXPECT_EQ(agentSummary("agent", *form, "web-1"), "agent · fill form on web-1: “Email” with “a\\u201D\\u202E · detach \\u201Cweb-2”");
    auto options = commandFromArguments("select_option", Json { { "target", "Plan" }, { "values", "Team\u202E" } });
    EXPECT_EQ(agentSummary("agent", *options, "web-1"), "agent · select “Team\\u202E” in “Plan” on web-1");
    auto gone = commandFromArguments("wait_for", Json { { "gone_text", "x\u2028y" } });
    EXPECT_EQ(agentSummary("agent", *gone, "web-1"), "agent · wait for “x\\u2028y” to go on web-1");
}

} // namespace
