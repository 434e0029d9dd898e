#pragma once

// One row per command of the agent: the words that name it, how its argument is read, the tool
// and action names it reports, whether it needs clearance, the session it works on, its one-line
// summary and its handler. The parser, the summaries, the clearance rule and the agent's dispatch
// all read this table.

#include "agent/command.hpp"
#include "agent/deck.hpp"
#include "core/control_mode.hpp"
#include "devices/device.hpp"

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vellumcord {

// What a handler may reach besides its session.
struct CommandContext {
    DeckState& deck;
    DeviceDrivers& drivers;
    std::function<void()> devicesChanged;
};

// Which session a command works on.
enum class CommandTarget {
    None,       // performs no action (demo, help)
    NewSession, // starts one on `CommandSpec::platform`
    Detach,     // the session its argument names
    Session,    // the session named by "on …", else the one used last
    WebSession, // likewise, a web session ("on web" when none is named)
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
};

std::span<const CommandSpec> commandTable();
const CommandSpec& specOf(CommandKind kind);

} // namespace vellumcord
