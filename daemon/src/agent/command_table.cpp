/*
 * Defines the agent's language as one table whose rows tie the words of a command to its argument
 * rule, clearance class, target, summary and handler. An argument rule rewrites the raw argument
 * into the fields of Command, or sets the kind to Unknown to refuse it. targetDevice then settles
 * which session id the command is for, the summary describes it for the card, and the handler
 * looks that id up on the deck again and awaits the session or driver. Handlers answer with an
 * ActionOutcome: a result and, for some, a sentence to report.
 */
#include "agent/command_table.hpp"

#include "core/address.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

#include <cctype>
#include <stdexcept>

namespace vellumcord {

using asio::awaitable;

namespace {

// Argument rules.

void noArgument(Command& command, std::string_view)
{
    // "screenshot please" or "demo now" are not commands.
    if (!command.argument.empty())
        command.kind = CommandKind::Unknown;
}

// Also called at the end of other rules, so it must run once the argument has its final form.
// Refusal is signalled through the kind alone; the other fields keep whatever was set before.
void requiredArgument(Command& command, std::string_view)
{
    if (command.argument.empty())
        command.kind = CommandKind::Unknown;
}

// "open the login screen" is not an address: rather than guess, say what is understood.
void bootAddress(Command& command, std::string_view)
{
    // The argument is replaced by its normalized form, so the summary, the driver and the report
    // all use the same address. An empty result means the text could not be read as one.
    command.argument = normalizeUrl(command.argument);
    if (command.argument.empty())
        command.kind = CommandKind::Unknown;
}

void navigateAddress(Command& command, std::string_view word)
{
    // An empty argument is refused before normalizeUrl sees it. bootAddress leaves that case to
    // normalizeUrl, since the address is optional when a session is started but not when one is
    // sent elsewhere.
    if (command.argument.empty())
        command.kind = CommandKind::Unknown;
    else
        bootAddress(command, word);
}

// "attach android", "attach flutter ios", "attach_ios"; "attach a toaster" is not understood.
void attachPlatform(Command& command, std::string_view word)
{
    // The command word is searched along with the argument because "attach_ios" carries its
    // platform in the word and may have no argument at all. "attach flutter ios" becomes "attach
    // flutter ios" in one string, which sets flutter and then AttachIos. Android is tested first,
    // so a text that names both platforms attaches Android.
    std::string words = lower(std::string(word) + " " + command.argument);
    command.flutter = words.find("flutter") != std::string::npos;
    command.argument.clear();
    if (words.find("android") != std::string::npos)
        command.kind = CommandKind::AttachAndroid;
    else if (words.find("ios") != std::string::npos || words.find("iphone") != std::string::npos)
        command.kind = CommandKind::AttachIos;
    else
        command.kind = CommandKind::Unknown;
}

void detachSelector(Command& command, std::string_view word)
{
    // Lower case lets "Android-1" match, since targetDevice hands this text to the deck as the
    // selector. Detach has to name its session: an empty selector is refused here and does not
    // fall back to the session used last.
    command.argument = lower(command.argument);
    requiredArgument(command, word);
}

void scrollDirection(Command& command, std::string_view)
{
    command.argument = lower(command.argument);
    // The default is filled in before the check below, so a bare "scroll" passes as "down" while
    // "scroll left" is refused.
    if (command.argument.empty())
        command.argument = "down";
    if (command.argument != "down" && command.argument != "up")
        command.kind = CommandKind::Unknown;
}

// "tap Sign in" aims by label, "tap e12" by a tree's reference.
void aimArgument(Command& command, std::string_view word)
{
    // The argument is kept beside the aim. Exactly one of aim.ref and aim.target is filled, and
    // isReference decides which, so an element whose label looks like a reference cannot be aimed
    // at by that label here.
    requiredArgument(command, word);
    if (isReference(command.argument))
        command.aim.ref = command.argument;
    else
        command.aim.target = command.argument;
}

// "type <text>" types into the focused field, else into the Email field (the scripted agent's own
// default); "type <text> into <target or reference>" aims; a trailing "and submit" presses Enter.
void typingArgument(Command& command, std::string_view word)
{
    // Searches run on the lower-case copy and cuts on the original, so that the typed text keeps
    // its capitals. This relies on lower() keeping every byte at its place, and the copy must be
    // made anew after each cut that a later search depends on.
    std::string lowered = lower(command.argument);
    // Taken off first because it stands behind the target: in "a into Name and submit" the label
    // would otherwise become "Name and submit". The suffix is 11 characters, so "hi and submit"
    // (13) keeps its first 2, "hi".
    if (lowered.ends_with(" and submit")) {
        command.submit = true;
        command.argument = std::string(trim(std::string_view(command.argument).substr(0, command.argument.size() - 11)));
        lowered = lower(command.argument);
    }
    // The last " into " splits, so the text itself may contain one: "go into detail into Notes"
    // types "go into detail" into Notes. The 6 is the length of " into ".
    if (size_t at = lowered.rfind(" into "); at != std::string::npos && at > 0) {
        std::string into(trim(std::string_view(command.argument).substr(at + 6)));
        if (!into.empty()) {
            (isReference(into) ? command.aim.ref : command.aim.target) = into;
            command.argument = std::string(trim(std::string_view(command.argument).substr(0, at)));
        }
    }
    if (command.aim.empty())
        command.fallback = "Email";
    // Checked last, so that it judges the text left after the suffix and the target were cut off.
    requiredArgument(command, word);
}

// Cuts the text at each separator, trims the pieces and drops empty ones: "a, , b" cut at ", "
// gives "a" and "b", and an empty text gives an empty list. The separator must not be empty, or
// start would never move on and the loop would not end.
std::vector<std::string> splitList(std::string_view text, std::string_view separator)
{
    std::vector<std::string> pieces;
    for (size_t start = 0;;) {
        size_t at = text.find(separator, start);
        std::string piece(trim(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
        if (!piece.empty())
            pieces.push_back(std::move(piece));
        if (at == std::string_view::npos)
            return pieces;
        start = at + separator.size();
    }
}

// "fill Email with ops@example.com, Password with hunter2": each field by reference or label.
void formFields(Command& command, std::string_view)
{
    // The fields are separated before their parts are read, so a value cannot hold ", " in this
    // form: "Name with Doe, Jane" yields the piece "Jane", which has no " with " and makes the
    // whole command Unknown. Fields already collected do not matter then.
    for (const std::string& piece : splitList(command.argument, ", ")) {
        // The first " with " splits, so a value may contain another: "Note with tea with milk"
        // puts "tea with milk" into Note.
        size_t at = lower(piece).find(" with ");
        if (at == std::string::npos || at == 0) {
            command.kind = CommandKind::Unknown;
            return;
        }
        FormField field;
        std::string into(trim(std::string_view(piece).substr(0, at)));
        (isReference(into) ? field.aim.ref : field.aim.target) = into;
        field.value = std::string(trim(std::string_view(piece).substr(at + 6)));
        command.fields.push_back(std::move(field));
    }
    if (command.fields.empty())
        command.kind = CommandKind::Unknown;
}

// "press Enter", "press Control+Shift+Tab": the key last, the modifiers before it.
void keyChord(Command& command, std::string_view)
{
    // "Control+Shift+Tab" becomes the argument "Tab" and the values "Control" and "Shift", in the
    // order written. A chord of nothing but plus signs leaves no pieces, and it is refused before
    // back() would be called on an empty list.
    std::vector<std::string> keys = splitList(command.argument, "+");
    if (keys.empty()) {
        command.kind = CommandKind::Unknown;
        return;
    }
    command.argument = keys.back();
    keys.pop_back();
    command.values = std::move(keys);
}

// "select Green in Color", "select Red, Blue in e7"; without "in", the focused element.
void optionChoice(Command& command, std::string_view)
{
    std::string values = command.argument;
    // The last " in " splits, so an option may contain one: "Made in Italy in Country" picks "Made
    // in Italy" in Country. If there is no " in ", the aim stays empty and the whole argument is
    // read as options.
    if (size_t at = lower(command.argument).rfind(" in "); at != std::string::npos && at > 0) {
        std::string into(trim(std::string_view(command.argument).substr(at + 4)));
        (isReference(into) ? command.aim.ref : command.aim.target) = into;
        values = command.argument.substr(0, at);
    }
    command.values = splitList(values, ", ");
    if (command.values.empty())
        command.kind = CommandKind::Unknown;
}

// "accept", "accept dialog with <answer>", "dismiss dialog".
void dialogAnswer(Command& command, std::string_view word)
{
    // The word is the phrase that was matched, so this covers both "dismiss" and "dismiss dialog";
    // every other word of the row accepts.
    command.accept = !word.starts_with("dismiss");
    std::string rest = command.argument;
    command.argument.clear();
    // An answer goes only with accepting: "dismiss with yes" fails this test, still has text left
    // over and becomes Unknown. So does "accept" followed by anything that does not begin with
    // "with ". Without an answer promptText stays unset, which is not the same as an empty answer.
    if (lower(rest).starts_with("with ") && command.accept)
        command.promptText = std::string(trim(std::string_view(rest).substr(5)));
    else if (!rest.empty())
        command.kind = CommandKind::Unknown;
}

// "2 s", "1500 ms", "3 seconds" in milliseconds; nullopt for anything else.
std::optional<int64_t> duration(std::string_view text)
{
    std::string lowered = lower(trim(text));
    size_t digits = 0;
    // At most seven digits are read, so stoll cannot overflow, nor can the later multiplication by
    // 1000. An eighth digit is left to the unit, which then matches nothing. "2 s" gives 2000 and
    // "1500 ms" gives 1500; "2" without a unit and "1.5 s", whose unit would be ".5 s", give
    // nullopt.
    while (digits < lowered.size() && digits < 7 && std::isdigit(static_cast<unsigned char>(lowered[digits])))
        ++digits;
    if (digits == 0)
        return std::nullopt;
    int64_t number = std::stoll(lowered.substr(0, digits));
    std::string unit(trim(std::string_view(lowered).substr(digits)));
    if (unit == "ms")
        return number;
    if (unit == "s" || unit == "sec" || unit == "second" || unit == "seconds")
        return number * 1000;
    return std::nullopt;
}

// "wait" or "wait 2 s" pauses; "wait for <text>" waits for it to appear, "… to go" for it to
// go, "… within 10 s" for at most that long.
void waitArgument(Command& command, std::string_view word)
{
    // Only the bare word is a pause; "wait for" and "wait_for" go on below. With no duration, or
    // one that cannot be read, timeMs stays unset and the session gets no length. The argument is
    // cleared because waitFor would pass it on as a text to wait for.
    if (word == "wait") {
        command.timeMs = duration(command.argument);
        command.argument.clear();
        return;
    }
    std::string lowered = lower(command.argument);
    // Read before the " to go" test, as the limit comes last: "Loading to go within 10 s" sets
    // timeoutMs to 10000 and leaves "Loading to go". The words are cut off only if a duration
    // follows, so "wait for Delivery within reach" keeps its whole text.
    if (size_t at = lowered.rfind(" within "); at != std::string::npos) {
        if (auto limit = duration(std::string_view(command.argument).substr(at + 8))) {
            command.timeoutMs = limit;
            command.argument = std::string(trim(std::string_view(command.argument).substr(0, at)));
            lowered = lower(command.argument);
        }
    }
    // The text moves from the argument to goneText: "Loading to go" (13 characters) loses 6 and
    // becomes "Loading". Clearing the argument matters, as a text left there would be waited for
    // as well.
    if (lowered.ends_with(" to go")) {
        command.goneText = std::string(trim(std::string_view(command.argument).substr(0, command.argument.size() - 6)));
        command.argument.clear();
        if (command.goneText.empty())
            command.kind = CommandKind::Unknown;
    }
}

// "console", "console since 12"; "network", "network with static", "network since 12 with static".
void journalArgument(Command& command, std::string_view)
{
    std::string rest = lower(command.argument);
    if (command.kind == CommandKind::Network) {
        // The form with the leading space follows something else, as in "since 12 with static";
        // the one without it matches when the suffix is the whole argument. Only network commands
        // get here, so "console with static" keeps the words and is refused below.
        for (std::string_view suffix : { " with static", "with static" }) {
            if (rest.size() >= suffix.size() && rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) == 0) {
                command.includeStatic = true;
                rest.erase(rest.size() - suffix.size());
                break;
            }
        }
    }
    rest = std::string(trim(rest));
    // A cursor that parseCursor rejects is refused now, while the command is being read, and not
    // after the operator has cleared it. It stays stored as text, which the summaries print as it
    // is.
    if (rest.rfind("since ", 0) == 0) {
        command.since = std::string(trim(rest.substr(6)));
        if (!PageJournal::parseCursor(command.since))
            command.kind = CommandKind::Unknown;
    } else if (!rest.empty()) {
        command.kind = CommandKind::Unknown;
    }
    // All that mattered is now in since and includeStatic, so no leftover text travels with the
    // command.
    command.argument.clear();
}

// "upload /srv/app/logo.png, /srv/app/terms.pdf to Attach file": the paths, then the control that
// opens the file chooser.
void uploadArgument(Command& command, std::string_view)
{
    // The last " to " splits, so a path may contain one: "/srv/a to b.png to Attach file" uploads
    // "/srv/a to b.png" through Attach file.
    size_t to = command.argument.rfind(" to ");
    if (to == std::string::npos) {
        command.kind = CommandKind::Unknown;
        return;
    }
    std::string_view paths = std::string_view(command.argument).substr(0, to);
    std::string target(trim(std::string_view(command.argument).substr(to + 4)));
    // Paths are cut at a comma followed by a space, so a comma with no space after it stays part
    // of a path. Empty pieces are skipped, and the loop leaves after the piece that has no
    // separator behind it.
    for (size_t start = 0; start <= paths.size();) {
        size_t comma = paths.find(", ", start);
        std::string_view path = trim(paths.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!path.empty())
            command.paths.emplace_back(path);
        if (comma == std::string_view::npos)
            break;
        start = comma + 2;
    }
    (isReference(target) ? command.aim.ref : command.aim.target) = target;
    // Has to follow the line above, which copies target into the aim; once moved from, its content
    // cannot be relied on. The argument then holds the control as written, and the check below
    // uses it to see that one was named.
    command.argument = std::move(target);
    if (command.paths.empty() || command.argument.empty())
        command.kind = CommandKind::Unknown;
}

// Summaries: one line shown on clearance cards and log rows.

std::string bootSummary(const Command& c, const std::string& d)
{
    return "boot web session " + d + " at " + c.argument;
}
std::string navigateSummary(const Command& c, const std::string& d)
{
    return "navigate " + d + " to " + c.argument;
}
std::string attachAndroidSummary(const Command& c, const std::string& d)
{
    return std::string("attach ") + (c.flutter ? "Flutter " : "") + "Android session " + d;
}
std::string attachIosSummary(const Command& c, const std::string& d)
{
    return std::string("attach ") + (c.flutter ? "Flutter " : "") + "iOS session " + d;
}
std::string detachSummary(const Command&, const std::string& d)
{
    return "detach " + d;
}
// The element an aimed command works on as its card names it: the one resolved for the card, by
// its role and name (and its row when others share them), or by the name alone when the command
// wrote exactly that name; else what the command wrote (escaped: an agent's text may hold any
// character).
std::string aimedAt(const Command& c)
{
    // The short form needs all four conditions. A reference, a row context or a target that
    // differs from the resolved name goes on to describeElement, so that the card shows the
    // element really found and not just what was asked for.
    if (c.aimed && c.aim.ref.empty() && c.aimed->context.empty() && c.aim.target == c.aimed->name)
        return inQuotes(escapedPageText(c.aimed->name));
    if (c.aimed)
        return describeElement(*c.aimed);
    if (!c.aim.ref.empty())
        return escapedPageText(c.aim.ref);
    return inQuotes(c.aim.target.empty() ? c.argument : escapedPageText(c.aim.target));
}
std::string tapSummary(const Command& c, const std::string& d)
{
    return "tap " + aimedAt(c) + " on " + d;
}
// Shared by failSummary and the fail handler, so the card names the same element the tap then
// looks for.
constexpr std::string_view kMissingTarget = "Launch sequence";
std::string failSummary(const Command&, const std::string& d)
{
    return "tap " + inQuotes(kMissingTarget) + " on " + d;
}
std::string typeSummary(const Command& c, const std::string& d)
{
    // Whether the field is secret is known only from the element resolved for the card, and
    // shownTyping is told so that it can choose how to show the text. A resolved element is also
    // named when the command did not aim, as when typing goes to the focused field.
    std::string text = "type " + shownTyping(c.argument, c.aimed && c.aimed->secret);
    if (c.aimed || !c.aim.empty())
        text += " into " + aimedAt(c);
    if (c.submit)
        text += " and submit";
    return text + " on " + d;
}
std::string fillSummary(const Command& c, const std::string& d)
{
    std::string text = "fill form on " + d + ":";
    // Each field is wrapped in a temporary Command so that aimedAt words it just as it does for a
    // tap. The address comparison finds the first field: the text already holds the heading, so
    // testing it for emptiness would not tell where commas belong.
    for (const auto& field : c.fields) {
        Command one;
        one.aim = field.aim;
        one.aimed = field.aimed;
        text += (&field == &c.fields.front() ? " " : ", ") + aimedAt(one) + " with "
            + shownTyping(field.value, field.aimed && field.aimed->secret);
    }
    return text;
}
std::string pressSummary(const Command& c, const std::string& d)
{
    // Puts back together what keyChord took apart: the values "Control" and "Shift" with the
    // argument "Tab" read "press Control+Shift+Tab on web-1".
    std::string chord;
    for (const auto& modifier : c.values)
        chord += modifier + "+";
    return "press " + chord + c.argument + " on " + d;
}
std::string selectSummary(const Command& c, const std::string& d)
{
    std::string values;
    for (const auto& value : c.values)
        values += (values.empty() ? "" : ", ") + inQuotes(value);
    std::string text = "select " + values;
    if (c.aimed || !c.aim.empty())
        text += " in " + aimedAt(c);
    return text + " on " + d;
}
std::string hoverSummary(const Command& c, const std::string& d)
{
    return "hover over " + aimedAt(c) + " on " + d;
}
std::string backSummary(const Command&, const std::string& d)
{
    return "go back on " + d;
}
std::string forwardSummary(const Command&, const std::string& d)
{
    return "go forward on " + d;
}
std::string dialogSummary(const Command& c, const std::string& d)
{
    // Tests whether there is an answer, not whether it has any text, so an empty answer to a
    // prompt still shows on the card.
    std::string text = std::string(c.accept ? "accept" : "dismiss") + " the dialog";
    if (c.promptText)
        text += " with " + inQuotes(*c.promptText);
    return text + " on " + d;
}
std::string scrollSummary(const Command& c, const std::string& d)
{
    return "scroll " + c.argument + " on " + d;
}
std::string screenshotSummary(const Command&, const std::string& d)
{
    return "screenshot of " + d;
}
std::string treeSummary(const Command&, const std::string& d)
{
    return "UI tree of " + d;
}
std::string layoutSummary(const Command&, const std::string& d)
{
    return "layout of " + d;
}
std::string tokensSummary(const Command&, const std::string& d)
{
    return "design tokens of " + d;
}
std::string compareSummary(const Command&, const std::string& d)
{
    return "compare " + d + " with its last screenshot";
}
std::string waitSummary(const Command& c, const std::string& d)
{
    if (!c.goneText.empty())
        return "wait for " + inQuotes(c.goneText) + " to go on " + d;
    if (!c.argument.empty())
        return "wait for " + inQuotes(c.argument) + " on " + d;
    // No text is left to wait for here, so this is a pause. "wait 2 s" reads "wait 2000 ms on
    // web-1"; when no length was given the card names none, as the default is not known here.
    return c.timeMs ? "wait " + std::to_string(*c.timeMs) + " ms on " + d : "wait on " + d;
}
std::string consoleSummary(const Command& c, const std::string& d)
{
    return "console messages of " + d + (c.since.empty() ? std::string() : " since " + c.since);
}
std::string networkSummary(const Command& c, const std::string& d)
{
    return "network requests of " + d + (c.since.empty() ? std::string() : " since " + c.since)
        + (c.includeStatic ? " with static files" : "");
}
std::string evaluateSummary(const Command& c, const std::string& d)
{
    return "evaluate " + inQuotes(c.argument) + " on " + d;
}
std::string uploadSummary(const Command& c, const std::string& d)
{
    std::string files;
    for (const auto& path : c.paths)
        files += (files.empty() ? "" : ", ") + inQuotes(path);
    return "upload " + files + " through " + aimedAt(c) + " on " + d;
}
// For the demo and help rows, which work on no session and therefore have no device to name.
std::string asWritten(const Command& c, const std::string&)
{
    return c.original;
}

// Handlers.

awaitable<ActionOutcome> startSession(CommandContext& context, const std::string& deviceId, DeviceDrivers::Started started)
{
    // Handles the session before the error because a driver can return both: such a session joins
    // the deck and is announced although the action is then reported as failed. It is added before
    // devicesChanged is called, so that whoever reacts to the call finds it there.
    if (started.session) {
        context.deck.add(started.session);
        logLine("session attached: " + deviceId + " (" + started.session->info().name + ")");
        context.devicesChanged();
    }
    // Success needs a session and no error. If the driver gave neither, the failure falls back to
    // "start_failed". On success the report stays empty for the caller to fill in.
    if (started.error || !started.session)
        co_return ActionOutcome {
            ActionResult::failure(started.error.value_or(ActionError { "start_failed", "the session did not start", {} })), {}
        };
    co_return ActionOutcome { ActionResult::ack(), {} };
}

// Like all handlers here, this is a coroutine that takes its parameters by reference, so the
// caller must keep the context, the command and the device id alive until the await has finished.
// The id was allocated by targetDevice before any session existed.
awaitable<ActionOutcome> bootWeb(CommandContext& context, const Command& command, const std::string& deviceId)
{
    DeviceDrivers::Started started = co_await context.drivers.bootWeb(deviceId, command.argument);
    ActionOutcome outcome = co_await startSession(context, deviceId, std::move(started));
    if (outcome.result.ok())
        outcome.report = "Web session " + deviceId + " is live at " + command.argument + ".";
    co_return outcome;
}

awaitable<ActionOutcome> attachPhone(CommandContext& context, const Command& command, const std::string& deviceId)
{
    // One handler serves both attach rows; the kind that attachPlatform chose leads to the row,
    // and the row gives the platform name to the driver.
    std::string platform(specOf(command.kind).platform);
    DeviceDrivers::Started started = co_await context.drivers.attachPhone(deviceId, platform, command.flutter);
    ActionOutcome outcome = co_await startSession(context, deviceId, std::move(started));
    // The result of find is used unchecked because startSession reports success only after it put
    // the session on the deck. This relies on the driver having given the session the id it was
    // passed.
    if (outcome.result.ok())
        outcome.report = context.deck.find(deviceId)->info().name + " is attached as " + deviceId + ".";
    co_return outcome;
}

// Unlike the handlers below, it does not look the session up first, and it answers with success
// whatever remove found. The deck is changed before devicesChanged is called, so the announced
// list no longer holds the session.
awaitable<ActionOutcome> detach(CommandContext& context, const Command&, const std::string& deviceId)
{
    context.deck.remove(deviceId);
    logLine("session detached: " + deviceId);
    context.devicesChanged();
    co_return ActionOutcome { ActionResult::ack(), deviceId + " is detached." };
}

// Runs one operation of the session the command works on.
template<auto Operation> awaitable<ActionOutcome> onSession(CommandContext& context, const Command& command, const std::string& deviceId)
{
    // targetDevice has already resolved this id, but the session can end while the card waits for
    // clearance. That is why the handlers that act on a session look it up again when they run,
    // and answer with sessionGone if it is no longer there.
    auto session = context.deck.find(deviceId);
    if (!session)
        co_return ActionOutcome { sessionGone(deviceId), {} };
    // Chosen at compile time: an operation that can be called with the argument gets it, any other
    // is called with nothing. The branch not taken is never instantiated, so one template fits
    // both shapes, and an operation that fits neither does not compile.
    if constexpr (requires { (session.get()->*Operation)(command.argument); })
        co_return co_await (session.get()->*Operation)(command.argument);
    else
        co_return co_await (session.get()->*Operation)();
}

awaitable<ActionOutcome> navigate(CommandContext& context, const Command& command, const std::string& deviceId)
{
    // The list is announced whatever the outcome, so a navigation that fails part of the way
    // cannot leave an old name on show.
    ActionOutcome outcome = co_await onSession<&DeviceSession::navigate>(context, command, deviceId);
    // The session's name follows its page.
    context.devicesChanged();
    co_return outcome;
}

awaitable<ActionOutcome> tap(CommandContext& context, const Command& command, const std::string& deviceId)
{
    auto session = context.deck.find(deviceId);
    if (!session)
        co_return ActionOutcome { sessionGone(deviceId), {} };
    // The aim says what to look for and the second part which element the card named, so that the
    // session can check that it still is that one. The other aiming handlers build the same pair.
    Aimed target { command.aim, command.aimed };
    co_return co_await session->tap(target);
}

awaitable<ActionOutcome> typeText(CommandContext& context, const Command& command, const std::string& deviceId)
{
    auto session = context.deck.find(deviceId);
    if (!session)
        co_return ActionOutcome { sessionGone(deviceId), {} };
    // The members are filled by position, so their order here has to follow the declaration of
    // Typing. The fallback holds "Email" only when typingArgument found no aim.
    DeviceSession::Typing typing { command.argument, Aimed { command.aim, command.aimed }, command.submit, command.fallback };
    co_return co_await session->typeText(typing);
}

// Each field in turn, typed into or picked from; the first that fails ends the form.
awaitable<ActionOutcome> fillForm(CommandContext& context, const Command& command, const std::string& deviceId)
{
    auto session = context.deck.find(deviceId);
    if (!session)
        co_return ActionOutcome { sessionGone(deviceId), {} };
    std::string filled;
    // Each field is confirmed just before it is filled and not all of them up front, so it is
    // judged against the page as the earlier fields left it. If one fails, those before it stay
    // filled, and the answer carries only the failure.
    for (const auto& field : command.fields) {
        Aimed target { field.aim, field.aimed };
        Resolution found = co_await session->confirm(target);
        if (!found.ok())
            co_return ActionOutcome { ActionResult::failure(found.error), {} };
        // From here on the target carries the element just confirmed in place of the one from the
        // card, so the typing or picking below is held to the latest match.
        target.cleared = found.element;
        ActionOutcome outcome;
        // Selects are recognized by role. The whole value counts as one option, so a form field
        // picks a single option even in a listbox that allows several.
        if (found.element->role == "combobox" || found.element->role == "listbox") {
            std::vector<std::string> values;
            values.push_back(field.value);
            outcome = co_await session->selectOption(target, values);
        } else {
            // No Enter is pressed, as that could send the form before the remaining fields are
            // filled. The fallback is empty because every form field has its own target; text must
            // not end up in some other field.
            DeviceSession::Typing typing { field.value, target, false, {} };
            outcome = co_await session->typeText(typing);
        }
        if (!outcome.result.ok())
            co_return outcome;
        filled += (filled.empty() ? "" : ", ") + describeElement(*found.element);
    }
    co_return ActionOutcome { ActionResult::ack(), "Filled " + filled + "." };
}

awaitable<ActionOutcome> pressKey(CommandContext& context, const Command& command, const std::string& deviceId)
{
    auto session = context.deck.find(deviceId);
    if (!session)
        co_return ActionOutcome { sessionGone(deviceId), {} };
    // The argument is the key alone; the modifiers to hold travel separately in values, as
    // keyChord split them.
    co_return co_await session->pressKey(command.argument, command.values);
}

awaitable<ActionOutcome> selectOption(CommandContext& context, const Command& command, const std::string& deviceId)
{
    auto session = context.deck.find(deviceId);
    if (!session)
        co_return ActionOutcome { sessionGone(deviceId), {} };
    Aimed target { command.aim, command.aimed };
    co_return co_await session->selectOption(target, command.values);
}

awaitable<ActionOutcome> hover(CommandContext& context, const Command& command, const std::string& deviceId)
{
    auto session = context.deck.find(deviceId);
    if (!session)
        co_return ActionOutcome { sessionGone(deviceId), {} };
    Aimed target { command.aim, command.aimed };
    co_return co_await session->hover(target);
}

// The step is a template parameter so that back and forward become two separate functions with the
// signature the table expects, sharing one body.
template<DeviceSession::HistoryStep Step>
awaitable<ActionOutcome> navigateHistory(CommandContext& context, const Command&, const std::string& deviceId)
{
    auto session = context.deck.find(deviceId);
    if (!session)
        co_return ActionOutcome { sessionGone(deviceId), {} };
    ActionOutcome outcome = co_await session->navigateHistory(Step);
    // The session's name follows its page.
    context.devicesChanged();
    co_return outcome;
}

awaitable<ActionOutcome> handleDialog(CommandContext& context, const Command& command, const std::string& deviceId)
{
    auto session = context.deck.find(deviceId);
    if (!session)
        co_return ActionOutcome { sessionGone(deviceId), {} };
    // The answer is passed on as an optional, so the session can tell a prompt accepted without an
    // answer from one given an empty text.
    ActionOutcome outcome = co_await session->handleDialog(command.accept, command.promptText);
    // The session's name no longer says a dialog is open.
    context.devicesChanged();
    co_return outcome;
}

awaitable<ActionOutcome> waitFor(CommandContext& context, const Command& command, const std::string& deviceId)
{
    auto session = context.deck.find(deviceId);
    if (!session)
        co_return ActionOutcome { sessionGone(deviceId), {} };
    // Times that were not given are passed on unset and not replaced here, which leaves the
    // defaults and limits to the session.
    DeviceSession::Waiting waiting { command.argument, command.goneText, command.timeMs, command.timeoutMs };
    co_return co_await session->waitFor(waiting);
}

// Parses the cursor that Command keeps as text. Console and network share it; for a written
// console command includeStatic stays false, as journalArgument sets it only for network.
JournalQuery journalQuery(const Command& command)
{
    return JournalQuery { PageJournal::parseCursor(command.since), command.includeStatic };
}

awaitable<ActionOutcome> consoleMessages(CommandContext& context, const Command& command, const std::string& deviceId)
{
    auto session = context.deck.find(deviceId);
    if (!session)
        co_return ActionOutcome { sessionGone(deviceId), {} };
    co_return co_await session->consoleMessages(journalQuery(command));
}

awaitable<ActionOutcome> networkRequests(CommandContext& context, const Command& command, const std::string& deviceId)
{
    auto session = context.deck.find(deviceId);
    if (!session)
        co_return ActionOutcome { sessionGone(deviceId), {} };
    co_return co_await session->networkRequests(journalQuery(command));
}

awaitable<ActionOutcome> evaluate(CommandContext& context, const Command& command, const std::string& deviceId)
{
    auto session = context.deck.find(deviceId);
    if (!session)
        co_return ActionOutcome { sessionGone(deviceId), {} };
    // Checked again right before running, so an expression too long for the card does not reach
    // the page whichever way the command was made. A session that has gone is reported first.
    if (auto problem = argumentProblem(command))
        co_return ActionOutcome { ActionResult::failure({ "bad_argument", *problem, std::nullopt }), {} };
    co_return co_await session->evaluateInPage(command.argument);
}

// The files are checked against the scope the operator's cockpit announced when the upload runs,
// after clearance (a scope changed while the card waited counts), by the session off the I/O thread.
awaitable<ActionOutcome> uploadFile(CommandContext& context, const Command& command, const std::string& deviceId)
{
    auto session = context.deck.find(deviceId);
    if (!session)
        co_return ActionOutcome { sessionGone(deviceId), {} };
    // A context without a projectScope callback and a callback that returns nothing end the same
    // way: the upload is refused, as there is no scope to check the paths against.
    std::optional<ProjectScope> scope = context.projectScope ? context.projectScope() : std::nullopt;
    if (!scope)
        co_return ActionOutcome { ActionResult::failure({ "upload_refused", "no project scope",
                                      "the operator's cockpit has not said which files and folders the project links" }),
            {} };
    // The lambda owns the scope and a copy of the paths. It is run later and on another thread, so
    // it must not refer to this coroutine's locals or to the command.
    UploadCheck check = [scope = std::move(*scope), paths = command.paths] { return checkUploadPaths(scope, paths); };
    Aimed target { command.aim, command.aimed };
    co_return co_await session->uploadFiles(target, check);
}

awaitable<ActionOutcome> fail(CommandContext& context, const Command&, const std::string& deviceId)
{
    auto session = context.deck.find(deviceId);
    if (!session)
        co_return ActionOutcome { sessionGone(deviceId), {} };
    // The target is given by name only, with no element from a card, so the tap takes the ordinary
    // path and fails at finding the element, as a real missing target would.
    Aimed missing { Aim { {}, std::string(kMissingTarget) }, std::nullopt };
    co_return co_await session->tap(missing);
}

// Short names that keep the table rows readable. W and A have six slots each: a row that lists
// fewer leaves the rest as empty entries, which readers of the table must skip, and a seventh does
// not compile. "boot_web" already uses all six of its words.
constexpr auto Observing = ActionClass::Observing;
constexpr auto Mutating = ActionClass::Mutating;
constexpr auto AlwaysHeld = ActionClass::AlwaysHeld;
using T = CommandTarget;
using W = std::array<std::string_view, 6>;
using A = std::array<ToolArgument, 6>;
using H = ToolHints;
constexpr auto Text = ArgumentType::Text;
constexpr auto Flag = ArgumentType::Flag;
constexpr auto TextList = ArgumentType::TextList;

// The arguments the tools share.
constexpr ToolArgument kDevice { "device", Text, false,
    "the session to act on: a device id (\"web-1\") or a platform (\"web\", \"android\", \"ios\") for its newest session; "
    "without it, the session you used last" };
// An element as an aiming tool takes it: a reference wins over a name that looks like one.
constexpr ToolArgument kTarget { "target", Text, true,
    "the element: its reference from the last get_ui_tree (\"e12\"), or its name as the tree shows it (\"Sign in\"); a name "
    "several elements share is refused, listing their references" };
// Has the same argument name as kTarget but is optional, because typing may go to the focused
// field while a tap needs an element.
constexpr ToolArgument kField { "target", Text, false,
    "the field: its reference from the last get_ui_tree (\"e12\") or its name as the tree shows it; without it, the focused field" };
constexpr ToolArgument kFlutter { "flutter", Flag, false, "the app is a Flutter app (default false)" };
constexpr A kDeviceOnly { kDevice };
constexpr ToolArgument kSince { "since", Text, false,
    "the cursor an earlier answer returned: only what came after it; without it, what came since the page's last navigation" };
// Shared hints for tools that only look and, below, for those that act. The rows that take an
// address, and "detach", write their own, since they set openWorld or destructive.
constexpr H kObserves { .readOnly = true, .destructive = false, .openWorld = false };
constexpr H kChanges { .readOnly = false, .destructive = false, .openWorld = false };

// The order of rows carries meaning: specOf and classifyAction take the first match, and "tap" is
// the action of both the Tap and the Fail row. Within a row, a phrase stands before a shorter one
// it begins with, so "wait for" is not read as "wait" with the argument "for …"; keep that when
// adding words. A kind without a row makes specOf throw.
constexpr CommandSpec kCommands[] {
    { CommandKind::BootWeb, W { "open", "boot_web", "start web at", "boot web at", "start web", "boot web" }, bootAddress, false,
        "boot_web", "bootWeb", Mutating, T::NewSession, "web", bootSummary, bootWeb, true,
        "Start a new web session (a browser page) at an address and make it the one you act on.",
        A { ToolArgument {
            "url", Text, true, "the address to open: http(s), or a host such as example.com; \"demo\" opens the demo site" } },
        H { .readOnly = false, .destructive = false, .openWorld = true } },
    // Before "navigate", which would read "back" as an address.
    { CommandKind::NavigateBack, W { "go back", "navigate back", "navigate_back", "back" }, noArgument, true, "navigate_back",
        "navigateBack", Mutating, T::Session, "", backSummary, navigateHistory<DeviceSession::HistoryStep::Back>, true,
        "Go back a page in a web session's history; from the first page of a tab the page opened, back to its opener.", kDeviceOnly,
        kChanges },
    { CommandKind::NavigateForward, W { "go forward", "navigate forward", "navigate_forward", "forward" }, noArgument, true,
        "navigate_forward", "navigateForward", Mutating, T::Session, "", forwardSummary,
        navigateHistory<DeviceSession::HistoryStep::Forward>, true, "Go forward a page in a web session's history.", kDeviceOnly,
        kChanges },
    { CommandKind::Navigate, W { "go to", "navigate to", "navigate" }, navigateAddress, true, "navigate", "navigate", Mutating,
        T::WebSession, "", navigateSummary, navigate, true, "Load another address in a web session.",
        A { ToolArgument { "url", Text, true, "the address to load: http(s), or a host such as example.com; \"demo\" for the demo site" },
            ToolArgument { "device", Text, false, "the web session: a device id (\"web-1\"); without it, the web session you used last" } },
        H { .readOnly = false, .destructive = false, .openWorld = true } },
    { CommandKind::AttachAndroid, W { "attach", "attach_android", "attach_ios" }, attachPlatform, false, "attach_android", "attachAndroid",
        Mutating, T::NewSession, "android", attachAndroidSummary, attachPhone, true,
        "Attach a new (simulated) Android phone session and make it the one you act on.", A { kFlutter }, kChanges },
    // Reached through "attach" above, which picks the platform.
    { CommandKind::AttachIos, W {}, attachPlatform, false, "attach_ios", "attachIos", Mutating, T::NewSession, "ios", attachIosSummary,
        attachPhone, true, "Attach a new (simulated) iOS phone session and make it the one you act on.", A { kFlutter }, kChanges },
    { CommandKind::Detach, W { "detach" }, detachSelector, false, "detach", "detach", Mutating, T::Detach, "", detachSummary, detach, true,
        "End a session: its browser or phone goes away.",
        A { ToolArgument { "device", Text, true, "the session to end: a device id (\"android-1\") or a platform for its newest session" } },
        H { .readOnly = false, .destructive = true, .openWorld = false } },
    { CommandKind::Tap, W { "tap", "click" }, aimArgument, true, "tap", "tap", Mutating, T::Session, "", tapSummary, tap, true,
        "Tap (click) an element, by its reference from get_ui_tree or by its name there.", A { kTarget, kDevice }, kChanges, true },
    { CommandKind::TypeText, W { "type", "type_text" }, typingArgument, true, "type_text", "typeText", Mutating, T::Session, "",
        typeSummary, typeText, true,
        "Replace the text of a field (the target, else the focused one) with this text; submit presses Enter after it.",
        A { ToolArgument { "text", Text, true, "the text the field is to hold" }, kField,
            ToolArgument { "submit", Flag, false, "press Enter after typing (default false)" }, kDevice },
        kChanges, true },
    { CommandKind::FillForm, W { "fill_form", "fill in", "fill" }, formFields, true, "fill_form", "fillForm", Mutating, T::Session, "",
        fillSummary, fillForm, true, "Fill a whole form on one card: each field typed into, or picked from when it is a select.",
        A { ToolArgument { "fields", Text, true,
                "one field a line, its target and its value: \"Email = ops@example.com\" (a target alone empties the field); a "
                "target is a reference from get_ui_tree (\"e12\") or a name there" },
            kDevice },
        kChanges, true },
    { CommandKind::PressKey, W { "press_key", "press" }, keyChord, true, "press_key", "pressKey", Mutating, T::Session, "", pressSummary,
        pressKey, true,
        "Press a key on the focused element: Enter, Tab, Escape, Backspace, Delete, the arrows, Home, End, PageUp, PageDown, Space, "
        "with Shift, Control, Alt or Meta held (\"Control+Shift+Tab\"); on phones their own back and home buttons.",
        A { ToolArgument { "key", Text, true, "the key, after the modifiers held with it: \"Enter\", \"Shift+Tab\", \"back\"" }, kDevice },
        kChanges },
    { CommandKind::SelectOption, W { "select_option", "select", "pick" }, optionChoice, true, "select_option", "selectOption", Mutating,
        T::Session, "", selectSummary, selectOption, true,
        "Pick exactly these options of a select element (by value or label), firing input and change.",
        A { kTarget, ToolArgument { "values", Text, true, "the option to pick, or several, one a line" }, kDevice }, kChanges, true },
    { CommandKind::Hover, W { "hover over", "hover" }, aimArgument, true, "hover", "hover", Mutating, T::Session, "", hoverSummary, hover,
        true, "Move the mouse onto an element (menus and tooltips that open on hover).", A { kTarget, kDevice }, kChanges, true },
    { CommandKind::HandleDialog, W { "handle_dialog", "accept dialog", "accept", "dismiss dialog", "dismiss" }, dialogAnswer, true,
        "handle_dialog", "handleDialog", Mutating, T::Session, "", dialogSummary, handleDialog, true,
        "Answer the page's open alert, confirm or prompt: accept (OK) or dismiss (Cancel), with the answer to a prompt. While one is "
        "open every other tool on the session is refused with dialog_open.",
        A { ToolArgument { "accept", Flag, false, "false to dismiss (Cancel); default true, to accept (OK)" },
            ToolArgument { "prompt_text", Text, false, "the answer to a prompt(), when accepting one" }, kDevice },
        kChanges },
    { CommandKind::Scroll, W { "scroll" }, scrollDirection, true, "scroll", "scroll", Mutating, T::Session, "", scrollSummary,
        onSession<&DeviceSession::scroll>, true, "Scroll the screen up or down by part of a screen.",
        A { ToolArgument { "direction", Text, false, "\"up\" or \"down\" (default \"down\")", { "up", "down" } }, kDevice }, kChanges },
    { CommandKind::Screenshot, W { "screenshot", "take a screenshot" }, noArgument, true, "screenshot", "screenshot", Observing, T::Session,
        "", screenshotSummary, onSession<&DeviceSession::screenshot>, true,
        "Take a screenshot (JPEG) of a session; unchanged since the last one gives no picture.", kDeviceOnly, kObserves },
    { CommandKind::UiTree, W { "tree", "ui tree", "get_ui_tree" }, noArgument, true, "get_ui_tree", "getUiTree", Observing, T::Session, "",
        treeSummary, onSession<&DeviceSession::tree>, true, "Read the session's UI tree: its elements, their roles, names and bounds.",
        kDeviceOnly, kObserves },
    { CommandKind::Layout, W { "layout", "get_layout" }, noArgument, true, "get_layout", "getLayout", Observing, T::Session, "",
        layoutSummary, onSession<&DeviceSession::layout>, true, "Read the session's layout: the boxes of its visible elements.",
        kDeviceOnly, kObserves },
    { CommandKind::Tokens, W { "tokens", "design tokens", "get_design_tokens" }, noArgument, true, "get_design_tokens", "getDesignTokens",
        Observing, T::Session, "", tokensSummary, onSession<&DeviceSession::tokens>, true,
        "Read the design tokens (colours, type, spacing) the session's screen uses.", kDeviceOnly, kObserves },
    { CommandKind::Compare, W { "compare" }, noArgument, true, "compare", "compare", Observing, T::Session, "", compareSummary,
        onSession<&DeviceSession::compare>, true, "Compare the session's screen with its last screenshot and report what changed.",
        kDeviceOnly, kObserves },
    { CommandKind::WaitFor, W { "wait for", "wait_for", "wait" }, waitArgument, true, "wait_for", "waitFor", Observing, T::Session, "",
        waitSummary, waitFor, true,
        "Wait until a text shows on the session's screen (and another is gone), up to 5 s or timeout_ms; with neither, pause time_ms.",
        A { ToolArgument { "text", Text, false, "the text to wait for" },
            ToolArgument { "gone_text", Text, false, "a text to wait to be gone" },
            ToolArgument {
                "time_ms", Text, false, "without a text: how long to pause, in milliseconds (\"1500\"; default 500, at most 30000)" },
            ToolArgument { "timeout_ms", Text, false, "the longest wait, in milliseconds (\"10000\"; default 5000, at most 30000)" },
            kDevice },
        kObserves },
    { CommandKind::Console, W { "console messages", "console_messages", "console" }, journalArgument, true, "console_messages",
        "consoleMessages", Observing, T::Session, "", consoleSummary, consoleMessages, true,
        "Read a web page's console errors and warnings, uncaught exceptions and failed loads.", A { kDevice, kSince }, kObserves },
    { CommandKind::Network, W { "network requests", "network_requests", "network" }, journalArgument, true, "network_requests",
        "networkRequests", Observing, T::Session, "", networkSummary, networkRequests, true,
        "Read the requests a web page made: method, address, status, type, timing and size.",
        A { kDevice, kSince, ToolArgument { "include_static", Flag, false, "list images, fonts and style sheets too (default false)" } },
        kObserves },
    // Held for the operator in every mode: the card shows the whole expression.
    { CommandKind::Evaluate, W { "evaluate", "eval" }, requiredArgument, false, "evaluate", "evaluate", AlwaysHeld, T::WebSession, "",
        evaluateSummary, evaluate, true,
        "Run a JavaScript expression in the web page and return its JSON value; the operator clears every one.",
        A { ToolArgument { "expression", Text, true, "the expression, at most 2000 characters; a promise is awaited" } }, kChanges },
    { CommandKind::Upload, W { "upload", "upload_file" }, uploadArgument, false, "upload_file", "uploadFile", Mutating, T::WebSession, "",
        uploadSummary, uploadFile, true,
        "Upload files of the project through the web page's file chooser: tap the control that opens it, hand over the files.",
        A { ToolArgument { "target", Text, true,
                "the control that opens the file chooser: its reference from the last get_ui_tree (\"e12\") or its name there" },
            ToolArgument {
                "paths", TextList, true, "absolute paths of files inside the project's linked files and folders (no \"~\", no \"..\")" } },
        kChanges, true },
    // Not tools: "fail" taps a target that is not there (the scripted agent's failing step), "demo"
    // and "help" are the scripted agent's own.
    { CommandKind::Fail, W { "fail" }, noArgument, true, "tap", "tap", Mutating, T::Session, "", failSummary, fail, false, "", A {}, H {} },
    { CommandKind::Demo, W { "demo" }, noArgument, false, "", "", Mutating, T::None, "", asWritten, nullptr, false, "", A {}, H {} },
    { CommandKind::Help, W { "help", "?" }, noArgument, false, "", "", Mutating, T::None, "", asWritten, nullptr, false, "", A {}, H {} },
};

} // namespace

// Only evaluate has a limit; every other kind passes. It counts characters and not bytes, so
// accented or non-Latin text is not cut short, and an expression of exactly the maximum length is
// accepted.
std::optional<std::string> argumentProblem(const Command& command)
{
    if (command.kind == CommandKind::Evaluate) {
        size_t characters = 0;
        for (size_t at = 0; at < command.argument.size(); ++characters) {
            size_t length = utf8Length(command.argument, at);
            // A length of 0 means the bytes here are no valid character. Stepping over one byte
            // counts it as a character and keeps the loop moving; adding 0 would never end.
            at += length == 0 ? 1 : length;
        }
        if (characters > kMaxExpressionCharacters)
            return "the expression has " + std::to_string(characters) + " characters; at most " + std::to_string(kMaxExpressionCharacters)
                + " go on the operator's card";
    }
    return std::nullopt;
}

// The span looks at a constant array with static storage, so it and the rows in it stay valid for
// the whole run.
std::span<const CommandSpec> commandTable()
{
    return kCommands;
}

// Settles the id a command works on before its card is made, since the summaries take that id. A
// miss is returned as data with what was asked for, so that the caller can word the message.
std::expected<std::string, TargetMiss> targetDevice(DeckState& deck, const Command& command, const std::string& lastUsed)
{
    const CommandSpec& spec = specOf(command.kind);
    switch (spec.target) {
    case CommandTarget::NewSession:
        // The id is taken before the session exists, so the card can already name it; the handler
        // passes the same id to the driver.
        return deck.allocateDeviceId(std::string(spec.platform));
    case CommandTarget::Detach: {
        // The selector is the command's own argument, not the "on …" hint, and a miss is reported
        // as NoMatch even when the deck is empty.
        auto session = deck.resolve(command.argument, lastUsed);
        if (!session)
            return std::unexpected(TargetMiss { TargetMiss::Kind::NoMatch, command.argument, {}, {} });
        return session->info().id;
    }
    case CommandTarget::Session:
    case CommandTarget::WebSession: {
        bool web = spec.target == CommandTarget::WebSession;
        // The condition covers both tests: only a web command without a hint gets "web". So a
        // plain "evaluate" looks for a web session even if a phone was used last, a plain "tap"
        // keeps the empty hint and leaves the choice to lastUsed, and "android-1" is kept for
        // either.
        std::string hint = command.deviceHint.empty() && web ? "web" : command.deviceHint;
        auto session = deck.resolve(hint, lastUsed);
        if (!session)
            return std::unexpected(TargetMiss { deck.empty() ? TargetMiss::Kind::NoSessions : TargetMiss::Kind::NoMatch, hint, {}, {} });
        // Catches a hint that names a phone for a web-only command: "go to example.com on
        // android-1" resolves to a session, but is refused as NotWeb with that session's id and
        // platform.
        if (web && session->info().platform != "web")
            return std::unexpected(TargetMiss { TargetMiss::Kind::NotWeb, hint, session->info().id, session->info().platform });
        return session->info().id;
    }
    case CommandTarget::None:
        break;
    }
    // Demo and help work on no session; an empty id is their normal answer, not a miss.
    return std::string();
}

// Finds the row by a linear search and returns a reference that stays valid, as the table is
// constant. Unknown has no row, so a refused command must be dealt with before this is called,
// directly or through targetDevice, or it throws.
const CommandSpec& specOf(CommandKind kind)
{
    for (const auto& spec : kCommands) {
        if (spec.kind == kind)
            return spec;
    }
    throw std::logic_error("no command row for this kind");
}

} // namespace vellumcord
