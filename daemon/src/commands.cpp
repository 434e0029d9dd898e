#include "commands.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace vellumcord {

namespace {

// When `lowered` starts with `keyword` followed by the end or a space, returns the rest of the
// original text after it, trimmed. Both strings have the same byte offsets (ASCII lower-casing).
bool takeKeyword(std::string_view lowered, std::string_view original, std::string_view keyword, std::string& rest)
{
    if (!lowered.starts_with(keyword))
        return false;
    if (lowered.size() > keyword.size() && lowered[keyword.size()] != ' ' && lowered[keyword.size()] != '\t')
        return false;
    rest = std::string(trim(original.substr(keyword.size())));
    return true;
}

bool isDeviceSelector(std::string_view word)
{
    for (std::string_view platform : { "web", "android", "ios" }) {
        if (word == platform)
            return true;
        if (word.starts_with(platform) && word.size() > platform.size() + 1 && word[platform.size()] == '-'
            && std::all_of(
                word.begin() + platform.size() + 1, word.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return true;
    }
    return false;
}

// Splits a trailing " on <device>" off the argument.
void takeDeviceHint(Command& command)
{
    std::string lowered = lower(command.argument);
    size_t at = lowered.rfind(" on ");
    size_t skip = 4;
    if (lowered.starts_with("on ")) {
        at = 0;
        skip = 3;
    }
    if (at == std::string::npos)
        return;
    std::string word(trim(std::string_view(lowered).substr(at + skip)));
    if (!isDeviceSelector(word))
        return;
    command.deviceHint = word;
    command.argument = std::string(trim(std::string_view(command.argument).substr(0, at)));
}

// Commands made of a keyword, an optional argument and an optional " on <device>" hint. No
// keyword is the start of another one followed by a space, so the order does not matter.
struct TargetedCommand {
    CommandKind kind;
    std::array<std::string_view, 3> keywords;
};

constexpr std::array targetedCommands {
    TargetedCommand { CommandKind::Tap, { "tap", "click" } },
    TargetedCommand { CommandKind::TypeText, { "type", "type_text" } },
    TargetedCommand { CommandKind::Screenshot, { "screenshot", "take a screenshot" } },
    TargetedCommand { CommandKind::UiTree, { "tree", "ui tree", "get_ui_tree" } },
    TargetedCommand { CommandKind::Layout, { "layout", "get_layout" } },
    TargetedCommand { CommandKind::Tokens, { "tokens", "design tokens", "get_design_tokens" } },
    TargetedCommand { CommandKind::Compare, { "compare" } },
    TargetedCommand { CommandKind::WaitFor, { "wait for", "wait_for" } },
    TargetedCommand { CommandKind::Fail, { "fail" } },
};

bool takeTargetedCommand(std::string_view lowered, std::string_view original, Command& command)
{
    std::string rest;
    for (const auto& candidate : targetedCommands) {
        for (std::string_view keyword : candidate.keywords) {
            if (keyword.empty() || !takeKeyword(lowered, original, keyword, rest))
                continue;
            command.kind = candidate.kind;
            command.argument = rest;
            takeDeviceHint(command);
            return true;
        }
    }
    return false;
}

std::vector<std::string_view> splitInstruction(std::string_view text, std::string& lowered)
{
    lowered = lower(text);
    std::vector<std::string_view> parts;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t cut = 0;
        if (text[i] == ';' || text[i] == '\n')
            cut = 1;
        else if (std::string_view(lowered).substr(i).starts_with(" then "))
            cut = 6;
        if (cut) {
            parts.push_back(text.substr(start, i - start));
            i += cut;
            start = i;
        } else {
            ++i;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

} // namespace

Command parseCommand(std::string_view text)
{
    Command command;
    std::string_view original = trim(text);
    command.original = std::string(original);
    // Leading "then"/"and"/"please" are filler in a chained instruction.
    for (bool again = true; again;) {
        again = false;
        std::string lowered = lower(original);
        for (std::string_view filler : { "then ", "and ", "please " }) {
            if (lowered.starts_with(filler)) {
                original = trim(original.substr(filler.size()));
                again = true;
                break;
            }
        }
    }
    std::string lowered = lower(original);
    std::string rest;

    auto attach = [&](std::string_view words) {
        std::string l = lower(words);
        bool flutter = l.find("flutter") != std::string::npos;
        if (l.find("android") != std::string::npos)
            command.kind = CommandKind::AttachAndroid;
        else if (l.find("ios") != std::string::npos || l.find("iphone") != std::string::npos)
            command.kind = CommandKind::AttachIos;
        else
            return;
        command.flutter = flutter;
    };

    if (takeKeyword(lowered, original, "open", rest) || takeKeyword(lowered, original, "boot_web", rest)) {
        command.kind = CommandKind::BootWeb;
        command.argument = rest;
    } else if (takeKeyword(lowered, original, "start web at", rest) || takeKeyword(lowered, original, "boot web at", rest)
        || takeKeyword(lowered, original, "start web", rest) || takeKeyword(lowered, original, "boot web", rest)) {
        command.kind = CommandKind::BootWeb;
        command.argument = rest;
    } else if (takeKeyword(lowered, original, "go to", rest) || takeKeyword(lowered, original, "navigate to", rest)
        || takeKeyword(lowered, original, "navigate", rest)) {
        command.kind = CommandKind::Navigate;
        command.argument = rest;
        takeDeviceHint(command);
    } else if (takeKeyword(lowered, original, "attach", rest) || takeKeyword(lowered, original, "attach_android", rest)
        || takeKeyword(lowered, original, "attach_ios", rest)) {
        attach(lowered);
    } else if (takeKeyword(lowered, original, "detach", rest)) {
        command.kind = CommandKind::Detach;
        command.argument = lower(rest);
    } else if (takeTargetedCommand(lowered, original, command)) {
        // tap, type, screenshot, tree, layout, tokens, compare, wait for, fail
    } else if (takeKeyword(lowered, original, "scroll", rest)) {
        command.kind = CommandKind::Scroll;
        command.argument = rest;
        takeDeviceHint(command);
        command.argument = lower(command.argument);
        if (command.argument.empty())
            command.argument = "down";
        if (command.argument != "down" && command.argument != "up")
            command.kind = CommandKind::Unknown;
    } else if (takeKeyword(lowered, original, "wait", rest)) {
        command.kind = CommandKind::WaitFor;
        command.argument = rest;
        takeDeviceHint(command);
        command.argument.clear(); // "wait" alone, or "wait on android": a plain pause
    } else if (lowered == "demo") {
        command.kind = CommandKind::Demo;
    } else if (lowered == "help" || lowered == "?") {
        command.kind = CommandKind::Help;
    }

    // Every command's remainder must be something it understands: "screenshot please" or
    // "attach a toaster" are not commands.
    switch (command.kind) {
    case CommandKind::Screenshot:
    case CommandKind::UiTree:
    case CommandKind::Layout:
    case CommandKind::Tokens:
    case CommandKind::Compare:
    case CommandKind::Fail:
        if (!command.argument.empty())
            command.kind = CommandKind::Unknown;
        break;
    case CommandKind::Tap:
    case CommandKind::TypeText:
    case CommandKind::Detach:
        if (command.argument.empty())
            command.kind = CommandKind::Unknown;
        break;
    case CommandKind::Navigate:
    case CommandKind::BootWeb:
        // "open the login screen" is not an address: rather than guess, say what is understood.
        if ((command.kind == CommandKind::Navigate && command.argument.empty()) || normalizeUrl(command.argument).empty())
            command.kind = CommandKind::Unknown;
        else
            command.argument = normalizeUrl(command.argument);
        break;
    default:
        break;
    }
    if (command.kind == CommandKind::Unknown) {
        command.argument.clear();
        command.deviceHint.clear();
        command.flutter = false;
    }
    return command;
}

std::vector<Command> parseInstruction(std::string_view text)
{
    std::string lowered;
    std::vector<Command> commands;
    for (std::string_view part : splitInstruction(text, lowered)) {
        part = trim(part);
        // "open x and then tap y" splits into "open x and" and "tap y": the joining word goes.
        std::string l = lower(part);
        if (l.ends_with(" and"))
            part = trim(part.substr(0, part.size() - 4));
        if (part.empty() || l == "and" || l == "then" || l == "please")
            continue;
        commands.push_back(parseCommand(part));
    }
    return commands;
}

std::vector<Command> demoScript()
{
    static constexpr std::array<std::string_view, 10> steps {
        "open https://example.com",
        "attach android",
        "screenshot on web-1",
        "tap Sign in on android",
        "type operator@vellumcord.dev on android",
        "tree on android",
        "layout on web",
        "tokens on android",
        "screenshot on android",
        "compare on android",
    };
    std::vector<Command> commands;
    for (auto step : steps)
        commands.push_back(parseCommand(step));
    return commands;
}

namespace {

// What the agent reports for each command: the tool it names in "chatToolUse" and the action
// type it logs. Commands that perform no action (demo, help, anything not understood) have neither.
struct CommandNames {
    std::string_view tool;
    std::string_view action;
};

CommandNames namesOf(CommandKind kind)
{
    switch (kind) {
    case CommandKind::BootWeb:
        return { "boot_web", "bootWeb" };
    case CommandKind::Navigate:
        return { "navigate", "navigate" };
    case CommandKind::AttachAndroid:
        return { "attach_android", "attachAndroid" };
    case CommandKind::AttachIos:
        return { "attach_ios", "attachIos" };
    case CommandKind::Detach:
        return { "detach", "detach" };
    case CommandKind::Tap:
    case CommandKind::Fail:
        return { "tap", "tap" };
    case CommandKind::TypeText:
        return { "type_text", "typeText" };
    case CommandKind::Scroll:
        return { "scroll", "scroll" };
    case CommandKind::Screenshot:
        return { "screenshot", "screenshot" };
    case CommandKind::UiTree:
        return { "get_ui_tree", "getUiTree" };
    case CommandKind::Layout:
        return { "get_layout", "getLayout" };
    case CommandKind::Tokens:
        return { "get_design_tokens", "getDesignTokens" };
    case CommandKind::Compare:
        return { "compare", "compare" };
    case CommandKind::WaitFor:
        return { "wait_for", "waitFor" };
    case CommandKind::Demo:
    case CommandKind::Help:
    case CommandKind::Unknown:
        break;
    }
    return {};
}

} // namespace

std::string_view toolName(CommandKind kind)
{
    return namesOf(kind).tool;
}

std::string_view actionType(CommandKind kind)
{
    return namesOf(kind).action;
}

bool needsSession(CommandKind kind)
{
    switch (kind) {
    case CommandKind::BootWeb:
    case CommandKind::AttachAndroid:
    case CommandKind::AttachIos:
    case CommandKind::Demo:
    case CommandKind::Help:
    case CommandKind::Unknown:
        return false;
    default:
        return true;
    }
}

std::string normalizeUrl(std::string_view text)
{
    std::string url(trim(text));
    if (url.empty())
        return "https://example.com";
    std::string l = lower(url);
    if (!l.starts_with("http://") && !l.starts_with("https://")) {
        if (l.find("://") != std::string::npos)
            return {};
        url = "https://" + url;
    }
    if (url.find_first_of(" \t\r\n\"<>\\") != std::string::npos)
        return {};
    if (hostOf(url).empty())
        return {};
    return url;
}

std::string hostOf(std::string_view url)
{
    size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    if (rest.starts_with('[')) {
        size_t close = rest.find(']');
        return close == std::string_view::npos ? std::string {} : std::string(rest.substr(0, close + 1));
    }
    rest = rest.substr(0, rest.find(':'));
    return lower(rest);
}

std::string helpText()
{
    return "I understand these commands (separate several with \";\" or \"then\"):\n"
           "• open <url> / start web at <url> — boot a web session\n"
           "• attach android, attach ios, attach flutter android — attach a phone session\n"
           "• detach <device id or platform>\n"
           "• go to <url> · tap <target> · type <text> · scroll [up|down]\n"
           "• screenshot · tree · layout · tokens · compare · wait [for <text>]\n"
           "• fail (a tap that fails on purpose) · demo · help\n"
           "Add \"on <device id or platform>\" to pick a session, e.g. \"tap Sign in on android\".";
}

} // namespace vellumcord
