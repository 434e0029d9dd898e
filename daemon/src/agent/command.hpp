#pragma once

// One command of the agent's language as the parser reads it.

#include "devices/element.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vellumcord {

enum class CommandKind {
    BootWeb,         // "open <url>", "start web at <url>", "boot web [<url>]"
    Navigate,        // "go to <url>", "navigate <url>"
    AttachAndroid,   // "attach android", "attach flutter android"
    AttachIos,       // "attach ios", "attach flutter ios"
    Detach,          // "detach <device id or platform>"
    Tap,             // "tap <target or reference>", "click <target or reference>"
    TypeText,        // "type <text>", "type <text> into <target or reference> [and submit]"
    Scroll,          // "scroll [up|down]"
    Screenshot,      // "screenshot"
    UiTree,          // "tree", "ui tree"
    Layout,          // "layout"
    Tokens,          // "tokens", "design tokens"
    Compare,         // "compare"
    WaitFor,         // "wait [<N> s|ms]", "wait for <text> [to go] [within <N> s|ms]"
    FillForm,        // "fill <target> with <value>[, <target> with <value>]…"
    PressKey,        // "press <key>", "press Control+Shift+Tab", "press back" (phones)
    SelectOption,    // "select <value>[, <value>] in <target or reference>"
    Hover,           // "hover <target or reference>"
    NavigateBack,    // "go back", "back"
    NavigateForward, // "go forward", "forward"
    HandleDialog,    // "accept [dialog] [with <prompt text>]", "dismiss [dialog]"
    Console,         // "console messages", "console"
    Network,         // "network requests [with static]", "network"
    Evaluate,        // "evaluate <expression>"
    Upload,          // "upload <path>[, <path>…] to <target or reference>"
    Fail,            // "fail": taps an element that does not exist
    Demo,            // "demo": a short scripted run
    Help,            // "help"
    Unknown,
};

// One field of fill_form: the element, the value it is given, and the element its card named.
struct FormField {
    Aim aim;
    std::string value;
    std::optional<AimedElement> aimed;
};

struct Command {
    CommandKind kind = CommandKind::Unknown;
    std::string argument;                  // url, target, text, direction or detach selector; may be empty
    bool flutter = false;                  // attach commands: the app is a Flutter app
    std::string deviceHint;                // from a trailing "on <device id or platform>", lower case; may be empty
    std::string original;                  // the command as written, trimmed
    Aim aim;                               // commands that aim: the element's reference or label
    std::string fallback;                  // type_text: the field typed into when nothing is aimed and nothing has the focus
    bool submit = false;                   // type_text: Enter after the text
    bool accept = true;                    // handle_dialog: accept (OK) rather than dismiss (Cancel)
    std::optional<std::string> promptText; // handle_dialog: the answer to a prompt()
    std::string goneText;                  // wait_for: a text to wait to be gone
    std::optional<int64_t> timeMs;         // wait_for: a plain pause
    std::optional<int64_t> timeoutMs;      // wait_for: the longest wait
    std::vector<std::string> values;       // select_option: the options picked; press_key: the modifiers held
    std::vector<FormField> fields;         // fill_form
    // The element the aim named when its card was made; the action checks it is still that one.
    std::optional<AimedElement> aimed;
    std::string since;              // console and network: a cursor an earlier answer returned; may be empty
    bool includeStatic = false;     // network: images, fonts, style sheets and media too
    std::vector<std::string> paths; // upload: the files, as given
};

} // namespace vellumcord
