#pragma once

// The scripted agent's plain-language commands. An instruction is one or more commands separated by
// ";", a line break or the word "then"; keywords are matched without regard to letter case, while
// arguments (addresses, targets, typed text) keep the case they were written in.

#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

enum class CommandKind {
    BootWeb,       // "open <url>", "start web at <url>", "boot web [<url>]"
    Navigate,      // "go to <url>", "navigate <url>"
    AttachAndroid, // "attach android", "attach flutter android"
    AttachIos,     // "attach ios", "attach flutter ios"
    Detach,        // "detach <device id or platform>"
    Tap,           // "tap <target>", "click <target>"
    TypeText,      // "type <text>"
    Scroll,        // "scroll [up|down]"
    Screenshot,    // "screenshot"
    UiTree,        // "tree", "ui tree"
    Layout,        // "layout"
    Tokens,        // "tokens", "design tokens"
    Compare,       // "compare"
    WaitFor,       // "wait", "wait for <text>"
    Fail,          // "fail": taps an element that does not exist
    Demo,          // "demo": a short scripted run
    Help,          // "help"
    Unknown,
};

struct Command {
    CommandKind kind = CommandKind::Unknown;
    std::string argument;   // url, target, text, direction or detach selector; may be empty
    bool flutter = false;   // attach commands: the app is a Flutter app
    std::string deviceHint; // from a trailing "on <device id or platform>", lower case; may be empty
    std::string original;   // the command as written, trimmed
};

Command parseCommand(std::string_view text);
std::vector<Command> parseInstruction(std::string_view text);

// The commands "demo" runs, in order.
std::vector<Command> demoScript();

// The tool name shown in the conversation ("tap", "boot_web") and the action name of the log.
std::string_view toolName(CommandKind kind);
std::string_view actionType(CommandKind kind);

// Whether a command needs a live session to work on.
bool needsSession(CommandKind kind);

std::string helpText();

} // namespace vellumcord
