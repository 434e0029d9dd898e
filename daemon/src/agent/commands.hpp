#pragma once

// The scripted agent's plain-language commands. An instruction is one or more commands separated by
// ";", a line break or the word "then"; keywords are matched without regard to letter case, while
// arguments (addresses, targets, typed text) keep the case they were written in.

#include "agent/command.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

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
