#pragma once

// The commands as tools an agent calls by name with JSON arguments. Every row of the command table
// marked `offeredAsTool` is a tool: its name, description, argument schema and hints come from the
// row, so a command added there is a tool here.

#include "agent/command.hpp"
#include "agent/command_table.hpp"
#include "core/json.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

// The rows offered as tools, in table order (not "fail", "demo" or "help").
std::vector<const CommandSpec*> toolSpecs();
// The row of the tool with this name; null when there is no such tool.
const CommandSpec* toolSpec(std::string_view tool);

// The tool's arguments as a JSON Schema: an object of the row's arguments, those it requires, and
// no others ("additionalProperties": false).
Json toolInputSchema(const CommandSpec& spec);

// How long an argument or an agent's name may be on a card, in characters.
inline constexpr size_t kShownArgumentCharacters = 120;
inline constexpr size_t kShownNameCharacters = 40;

// The command a tool call runs, its arguments checked against the tool's schema (a JSON object;
// no members the schema does not name; each of the type it gives) and read as the command reads
// them: an address as "open" reads it, "device" as a device id or a platform. What is wrong with
// them otherwise, in one line ("unknown tool “x”", "missing argument “url”").
std::expected<Command, std::string> commandFromArguments(std::string_view tool, const Json& arguments);

// The card's line for a tool call: "my-agent · tap “Add item” on web-1". The agent's name is cut
// to 40 characters; it and every argument are shown with line breaks, control characters,
// bidirectional controls and quotation marks escaped, so that no call can pass for another, and
// an argument too long for a card is cut with its length said.
std::string agentSummary(std::string_view clientName, const Command& command, const std::string& deviceId);

} // namespace vellumcord
