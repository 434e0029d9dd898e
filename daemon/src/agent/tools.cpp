#include "agent/tools.hpp"

#include "core/address.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace vellumcord {

namespace {

// The first `count` characters of `text` (a byte that is not UTF-8 counts as one); `cut` says
// whether anything was left.
std::string_view firstCharacters(std::string_view text, size_t count, bool& cut)
{
    size_t at = 0;
    for (size_t taken = 0; at < text.size() && taken < count; ++taken) {
        size_t length = utf8Length(text, at);
        at += length == 0 ? 1 : length;
    }
    cut = at < text.size();
    return text.substr(0, at);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A text an agent sent, as a card shows it between quotation marks: at most `maxCharacters`
// characters, ended with "…" when cut; line breaks, control and bidirectional characters escaped
// as the daemon escapes page text; and the quotation marks themselves escaped, so that a text
// can never close its own quotes and go on as words of the daemon's.
std::string shownText(std::string_view text, size_t maxCharacters)
{
    bool cut = false;
    std::string shown = escapedPageText(firstCharacters(text, maxCharacters, cut));
    replaceAll(shown, "“", "\\u201C");
    replaceAll(shown, "”", "\\u201D");
    if (cut)
        shown += "…";
    return shown;
}

std::string shownQuoted(std::string_view text)
{
    return inQuotes(shownText(text, kShownNameCharacters));
}

// Names such as "claude-code", "Cursor" or "my agent 2.1" are shown as they are; any other is
// quoted and escaped.
bool plainName(std::string_view name)
{
    return std::all_of(name.begin(), name.end(), [](char c) {
        unsigned char byte = static_cast<unsigned char>(c);
        return byte < 0x80 && (std::isalnum(byte) || std::string_view(" ._-@/+()").find(c) != std::string_view::npos);
    });
}

std::string shownName(std::string_view clientName)
{
    std::string_view name = trim(clientName);
    if (name.empty())
        return "unnamed agent";
    bool cut = false;
    std::string_view kept = firstCharacters(name, kShownNameCharacters, cut);
    if (plainName(kept))
        return std::string(kept) + (cut ? "…" : "");
    return inQuotes(shownText(name, kShownNameCharacters));
}

// The pieces of a text between separators, each trimmed, empty ones left out.
std::vector<std::string> splitLines(std::string_view text, char separator)
{
    std::vector<std::string> pieces;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string piece(trim(text.substr(start, end - start)));
        if (!piece.empty())
            pieces.push_back(std::move(piece));
        start = end + 1;
    }
    return pieces;
}

const ToolArgument* argumentNamed(const CommandSpec& spec, std::string_view name)
{
    for (const auto& argument : spec.arguments) {
        if (!argument.name.empty() && argument.name == name)
            return &argument;
    }
    return nullptr;
}

bool hasChoices(const ToolArgument& argument)
{
    return !argument.choices[0].empty();
}

} // namespace

std::vector<const CommandSpec*> toolSpecs()
{
    std::vector<const CommandSpec*> tools;
    for (const auto& spec : commandTable()) {
        if (spec.offeredAsTool)
            tools.push_back(&spec);
    }
    return tools;
}

const CommandSpec* toolSpec(std::string_view tool)
{
    for (const auto& spec : commandTable()) {
        if (spec.offeredAsTool && spec.tool == tool)
            return &spec;
    }
    return nullptr;
}

Json toolInputSchema(const CommandSpec& spec)
{
    Json properties = Json::object();
    Json required = Json::array();
    for (const auto& argument : spec.arguments) {
        if (argument.name.empty())
            continue;
        Json property = Json::object();
        if (argument.type == ArgumentType::TextList) {
            property["type"] = "array";
            property["items"] = Json { { "type", "string" } };
        } else {
            property["type"] = argument.type == ArgumentType::Flag ? "boolean" : "string";
        }
        property["description"] = argument.description;
        if (hasChoices(argument)) {
            Json choices = Json::array();
            for (auto choice : argument.choices) {
                if (!choice.empty())
                    choices.push_back(choice);
            }
            property["enum"] = std::move(choices);
        }
        properties[std::string(argument.name)] = std::move(property);
        if (argument.required)
            required.push_back(argument.name);
    }
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    if (!required.empty())
        schema["required"] = std::move(required);
    schema["additionalProperties"] = false;
    return schema;
}

std::expected<Command, std::string> commandFromArguments(std::string_view tool, const Json& arguments)
{
    const CommandSpec* spec = toolSpec(tool);
    if (!spec)
        return std::unexpected("unknown tool " + shownQuoted(tool));
    if (!arguments.is_null() && !arguments.is_object())
        return std::unexpected(std::string("the arguments of ") + std::string(tool) + " must be a JSON object");

    // The schema first: only the arguments it names, each of its type, none it requires missing.
    if (arguments.is_object()) {
        for (const auto& [name, value] : arguments.items()) {
            const ToolArgument* argument = argumentNamed(*spec, name);
            if (!argument)
                return std::unexpected(std::string(tool) + " takes no argument " + shownQuoted(name));
            if (argument->type == ArgumentType::Text && !value.is_string())
                return std::unexpected("argument " + shownQuoted(name) + " must be a string");
            if (argument->type == ArgumentType::Flag && !value.is_boolean())
                return std::unexpected("argument " + shownQuoted(name) + " must be true or false");
            if (argument->type == ArgumentType::TextList
                && (!value.is_array() || !std::all_of(value.begin(), value.end(), [](const Json& item) { return item.is_string(); })))
                return std::unexpected("argument " + shownQuoted(name) + " must be a list of strings");
            if (hasChoices(*argument)
                && std::find(argument->choices.begin(), argument->choices.end(), value.get<std::string>()) == argument->choices.end())
                return std::unexpected("argument " + shownQuoted(name) + " must be " + inQuotes(argument->choices[0]) + " or "
                    + inQuotes(argument->choices[1]));
        }
    }
    for (const auto& argument : spec->arguments) {
        if (argument.required && !(arguments.is_object() && arguments.contains(argument.name)))
            return std::unexpected("missing argument " + shownQuoted(argument.name));
    }

    // Then each is read as the command reads it.
    Command command;
    command.kind = spec->kind;
    command.original = std::string(spec->tool);
    if (arguments.is_object()) {
        for (const auto& [name, value] : arguments.items()) {
            if (value.is_boolean()) {
                (name == "submit"                  ? command.submit
                        : name == "accept"         ? command.accept
                        : name == "include_static" ? command.includeStatic
                                                   : command.flutter)
                    = value.get<bool>();
                continue;
            }
            if (value.is_array() && name == "paths") {
                for (const auto& item : value)
                    command.paths.push_back(item.get<std::string>());
                if (command.paths.empty())
                    return std::unexpected("argument " + shownQuoted(name) + " must not be empty");
                continue;
            }
            std::string text = value.get<std::string>();
            if ((argumentNamed(*spec, name)->required || name == "target") && trim(text).empty())
                return std::unexpected("argument " + shownQuoted(name) + " must not be empty");
            if (name == "device") {
                if (trim(text).empty())
                    return std::unexpected("argument " + shownQuoted(name) + " must not be empty");
                // "detach" names its session as its argument; the others pick one with it.
                (spec->target == CommandTarget::Detach ? command.argument : command.deviceHint) = lower(text);
            } else if (name == "since") {
                if (!PageJournal::parseCursor(text))
                    return std::unexpected("argument " + shownQuoted(name) + " must be a cursor an earlier answer returned");
                command.since = std::move(text);
            } else if (name == "url") {
                command.argument = normalizeUrl(text);
                if (command.argument.empty())
                    return std::unexpected(shownQuoted(text) + " is not a web address (http or https)");
            } else if (name == "target") {
                // An element by its reference ("e12") or by its name in the tree.
                (isReference(text) ? command.aim.ref : command.aim.target) = text;
                if (spec->kind == CommandKind::Tap || spec->kind == CommandKind::Upload)
                    command.argument = std::move(text);
            } else if (name == "time_ms" || name == "timeout_ms") {
                // A number of milliseconds, given as text.
                bool digits = !text.empty() && text.size() <= 9
                    && std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
                if (!digits)
                    return std::unexpected("argument " + shownQuoted(name) + " must be a number of milliseconds");
                (name == "time_ms" ? command.timeMs : command.timeoutMs) = std::stoll(text);
            } else if (name == "gone_text") {
                command.goneText = std::move(text);
            } else if (name == "prompt_text") {
                command.promptText = std::move(text);
            } else if (name == "key") {
                // "Control+Shift+Tab": the key last, the modifiers held before it.
                std::vector<std::string> keys = splitLines(text, '+');
                if (keys.empty())
                    return std::unexpected("argument " + shownQuoted(name) + " must not be empty");
                command.argument = keys.back();
                keys.pop_back();
                command.values = std::move(keys);
            } else if (name == "values") {
                command.values = splitLines(text, '\n');
                if (command.values.empty())
                    return std::unexpected("argument " + shownQuoted(name) + " must not be empty");
            } else if (name == "fields") {
                for (const std::string& line : splitLines(text, '\n')) {
                    // "target = value"; a target alone is a field to empty.
                    size_t at = line.find('=');
                    std::string target(trim(std::string_view(line).substr(0, at)));
                    if (target.empty())
                        return std::unexpected("each line of " + shownQuoted(name) + " must name a target");
                    FormField field;
                    (isReference(target) ? field.aim.ref : field.aim.target) = target;
                    if (at != std::string::npos)
                        field.value = std::string(trim(std::string_view(line).substr(at + 1)));
                    command.fields.push_back(std::move(field));
                }
                if (command.fields.empty())
                    return std::unexpected("argument " + shownQuoted(name) + " must not be empty");
            } else {
                command.argument = std::move(text);
            }
        }
    }
    if (command.kind == CommandKind::Scroll && command.argument.empty())
        command.argument = "down";
    if (auto problem = argumentProblem(command))
        return std::unexpected(*problem);
    return command;
}

std::string agentSummary(std::string_view clientName, const Command& command, const std::string& deviceId)
{
    if (command.kind == CommandKind::Unknown)
        return shownName(clientName) + " · " + inQuotes(shownText(command.original, kShownArgumentCharacters));
    const CommandSpec& spec = specOf(command.kind);
    Command shown = command;
    // An expression is shown whole: the operator clears exactly what runs.
    shown.argument = shownText(command.argument, spec.kind == CommandKind::Evaluate ? kMaxExpressionCharacters : kShownArgumentCharacters);
    for (auto& path : shown.paths)
        path = shownText(path, kPageTextBytes);
    shown.aim.target = shownText(command.aim.target, kShownArgumentCharacters);
    shown.aim.ref = shownText(command.aim.ref, kShownArgumentCharacters);
    shown.goneText = shownText(command.goneText, kShownArgumentCharacters);
    if (command.promptText)
        shown.promptText = shownText(*command.promptText, kShownArgumentCharacters);
    for (auto& value : shown.values)
        value = shownText(value, kShownArgumentCharacters);
    for (auto& field : shown.fields) {
        field.aim.target = shownText(field.aim.target, kShownArgumentCharacters);
        field.aim.ref = shownText(field.aim.ref, kShownArgumentCharacters);
        // A password's value is shown only by its length, counted on what was sent.
        if (!field.aimed || !field.aimed->secret)
            field.value = shownText(field.value, kShownArgumentCharacters);
    }
    // The summaries quote the texts (targets, typed text); addresses are quoted here, since an
    // agent's address may hold any character a web address allows.
    if (spec.kind == CommandKind::BootWeb || spec.kind == CommandKind::Navigate)
        shown.argument = inQuotes(shown.argument);
    return shownName(clientName) + " · " + spec.summary(shown, deviceId);
}

} // namespace vellumcord
