#pragma once

// One command of the agent's language as the parser reads it.

#include "devices/element.hpp"

#include <optional>
#include <string>

namespace vellumcord {

enum class CommandKind {
    BootWeb,       // "open <url>", "start web at <url>", "boot web [<url>]"
    Navigate,      // "go to <url>", "navigate <url>"
    AttachAndroid, // "attach android", "attach flutter android"
    AttachIos,     // "attach ios", "attach flutter ios"
    Detach,        // "detach <device id or platform>"
    Tap,           // "tap <target or reference>", "click <target or reference>"
    TypeText,      // "type <text>", "type <text> into <target or reference> [and submit]"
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
    Aim aim;                // commands that aim: the element's reference or label
    std::string fallback;   // type_text: the field typed into when nothing is aimed and nothing has the focus
    bool submit = false;    // type_text: Enter after the text
    // The element the aim named when its card was made; the action checks it is still that one.
    std::optional<AimedElement> aimed;
};

} // namespace vellumcord
