#include "agent/commands.hpp"

#include "agent/command_table.hpp"
#include "core/text.hpp"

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
    for (const auto& spec : commandTable()) {
        for (std::string_view word : spec.words) {
            if (word.empty() || !takeKeyword(lowered, original, word, rest))
                continue;
            command.kind = spec.kind;
            command.argument = rest;
            if (spec.takesDevice)
                takeDeviceHint(command);
            // Every command's remainder must be something it understands: "screenshot please" or
            // "attach a toaster" are not commands.
            spec.readArgument(command, word);
            break;
        }
        if (command.kind != CommandKind::Unknown)
            break;
    }
    if (command.kind == CommandKind::Unknown) {
        Command unknown;
        unknown.original = std::move(command.original);
        command = std::move(unknown);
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
    // Runs on the demo site in a real browser and on the drawn page alike: both have an "Email"
    // field and a "Sign in" button.
    static constexpr std::array<std::string_view, 11> steps {
        "open demo",
        "attach android",
        "screenshot on web",
        "tap Email on web",
        "type operator@vellumcord.dev on web",
        "tap Sign in on web",
        "tree on web",
        "layout on web",
        "tokens on android",
        "screenshot on web",
        "compare on web",
    };
    std::vector<Command> commands;
    for (auto step : steps)
        commands.push_back(parseCommand(step));
    return commands;
}

std::string_view toolName(CommandKind kind)
{
    return kind == CommandKind::Unknown ? std::string_view() : specOf(kind).tool;
}

std::string_view actionType(CommandKind kind)
{
    return kind == CommandKind::Unknown ? std::string_view() : specOf(kind).action;
}

bool needsSession(CommandKind kind)
{
    if (kind == CommandKind::Unknown)
        return false;
    CommandTarget target = specOf(kind).target;
    return target != CommandTarget::None && target != CommandTarget::NewSession;
}

std::string helpText()
{
    return "I understand these commands (separate several with \";\" or \"then\"):\n"
           "• open <url> / start web at <url> — boot a web session\n"
           "• attach android, attach ios, attach flutter android — attach a phone session\n"
           "• detach <device id or platform>\n"
           "• go to <url> · go back · go forward · tap <target> · hover <target> · scroll [up|down]\n"
           "• type <text> [into <target>] [and submit] · fill <target> with <value>, <target> with <value>\n"
           "• press <key> (Enter, Tab, Escape, arrows, Control+…; back and home on phones) · select <option> in <target>\n"
           "• screenshot · tree · layout · tokens · compare · wait [<N> s] · wait for <text> [to go] [within <N> s]\n"
           "• accept [with <answer>] · dismiss (the page's alert, confirm or prompt)\n"
           "• console [since <cursor>] · network [since <cursor>] [with static] (web sessions)\n"
           "• evaluate <expression> · upload <path>[, <path>…] to <target> (web sessions)\n"
           "• fail (a tap that fails on purpose) · demo · help\n"
           "A target is a name from the tree or its reference (e12). Add \"on <device id or platform>\" to pick a session, e.g. \"tap Sign "
           "in on android\".";
}

} // namespace vellumcord
