#pragma once

// One command of the agent's language as the parser reads it.

#include <string>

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

} // namespace vellumcord
