#pragma once

// One row per command of the agent: the words that name it, how its argument is read, the tool
// and action names it reports, whether it needs clearance, the session it works on, its one-line
// summary and its handler, and, for the commands an agent may call as tools, the tool's
// description, arguments and hints. The parser, the summaries, the clearance rule, the agent's
// dispatch and the tool list all read this table.

#include "agent/command.hpp"
#include "agent/deck.hpp"
#include "agent/upload_scope.hpp"
#include "core/control_mode.hpp"
#include "devices/device.hpp"

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellumcord {

// What a handler may reach besides its session.
struct CommandContext {
    DeckState& deck;
    DeviceDrivers& drivers;
    std::function<void()> devicesChanged;
    // The linked files and folders of the operator's active project; nullopt while no operator
    // has said (uploads are refused then).
    std::function<std::optional<ProjectScope>()> projectScope;
};

// Which session a command works on.
enum class CommandTarget {
    None,       // performs no action (demo, help)
    NewSession, // starts one on `CommandSpec::platform`
    Detach,     // the session its argument names
    Session,    // the session named by "on …", else the one used last
    WebSession, // likewise, a web session ("on web" when none is named)
};

// One argument of a tool. Text arguments are JSON strings, flags JSON booleans, lists JSON arrays
// of strings.
enum class ArgumentType { Text, Flag, TextList };

struct ToolArgument {
    std::string_view name; // empty: the slot holds no argument
    ArgumentType type = ArgumentType::Text;
    bool required = false;
    std::string_view description;
    std::array<std::string_view, 2> choices {}; // Text: the only values it may take, when given
};

// What a tool's caller may assume of it. Each is stated for every tool: a hint left out means
// "destructive" and "open world" to the caller.
struct ToolHints {
    bool readOnly = false;    // it only observes
    bool destructive = false; // it may take away what cannot be had back (a session)
    bool openWorld = false;   // it reaches beyond the daemon's own sessions (any web address)
};

struct CommandSpec {
    CommandKind kind;
    // Words in the order they are tried: a word that is the start of another one comes after it.
    std::array<std::string_view, 6> words;
    // Reads and checks the argument after the word; sets the kind to Unknown when it does not fit.
    void (*readArgument)(Command& command, std::string_view word);
    bool takesDevice; // a trailing "on <device id or platform>" picks the session
    std::string_view tool;
    std::string_view action;
    ActionClass clearance;
    CommandTarget target;
    std::string_view platform; // NewSession: "web", "android" or "ios"
    std::string (*summary)(const Command& command, const std::string& deviceId);
    asio::awaitable<ActionOutcome> (*handle)(CommandContext& context, const Command& command, const std::string& deviceId);
    // As a tool (named `tool`): whether it is one, and what an agent is told of it.
    bool offeredAsTool = false;
    std::string_view description; // one line
    std::array<ToolArgument, 6> arguments {};
    ToolHints hints {};
    // The command aims at an element (its `ref` or `target`): the element is found before the card
    // is made, so that the card names it (aimAt), and checked again just before the action.
    bool aims = false;
};

// The longest expression "evaluate" runs, in characters: the card shows it whole, never cut.
inline constexpr size_t kMaxExpressionCharacters = 2000;

// What is wrong with a command's arguments beyond their types (an expression too long to show),
// in one line; nullopt when nothing is. Checked before any card goes up.
std::optional<std::string> argumentProblem(const Command& command);

std::span<const CommandSpec> commandTable();
const CommandSpec& specOf(CommandKind kind);

// Why a command has no session to work on.
struct TargetMiss {
    enum class Kind {
        NoSessions, // none is live
        NoMatch,    // none is named by `selector` (a device id or a platform)
        NotWeb,     // a web session is needed; the one named is `deviceId`, a `platform` session
    } kind;
    std::string selector;
    std::string deviceId;
    std::string platform;
};

// The device a command works on, as every agent picks it: a new id for a command that starts a
// session; the session "detach" names; else the one its device hint names (a web session's
// commands: "web" when none is named), else `lastUsed` (the calling agent's session used last),
// else the newest. Empty for a command that works on none. The caller's session used last becomes
// the one found here for a command that works on a session, and a new session once its command
// has started it.
std::expected<std::string, TargetMiss> targetDevice(DeckState& deck, const Command& command, const std::string& lastUsed);

} // namespace vellumcord
