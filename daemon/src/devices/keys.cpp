#include "devices/keys.hpp"

#include "core/text.hpp"

#include <array>

namespace vellumcord {

namespace {

constexpr std::array<KeyDefinition, 17> kKeys { {
    { "Enter", "Enter", 13, "\r" },
    { "Tab", "Tab", 9, "" },
    { "Escape", "Escape", 27, "" },
    { "Backspace", "Backspace", 8, "" },
    { "Delete", "Delete", 46, "" },
    { "ArrowUp", "ArrowUp", 38, "" },
    { "ArrowDown", "ArrowDown", 40, "" },
    { "ArrowLeft", "ArrowLeft", 37, "" },
    { "ArrowRight", "ArrowRight", 39, "" },
    { "Home", "Home", 36, "" },
    { "End", "End", 35, "" },
    { "PageUp", "PageUp", 33, "" },
    { "PageDown", "PageDown", 34, "" },
    { "Shift", "ShiftLeft", 16, "" },
    { "Control", "ControlLeft", 17, "" },
    { "Alt", "AltLeft", 18, "" },
    { " ", "Space", 32, " " },
} };

} // namespace

std::optional<KeyDefinition> keyNamed(std::string_view name)
{
    std::string wanted = lower(name);
    if (wanted == "space")
        wanted = " ";
    if (wanted == "esc")
        wanted = "escape";
    if (wanted == "return")
        wanted = "enter";
    for (const auto& key : kKeys) {
        if (lower(key.key) == wanted)
            return key;
    }
    return std::nullopt;
}

std::optional<int> modifierBits(const std::vector<std::string>& names)
{
    int bits = 0;
    for (const auto& name : names) {
        std::string word = lower(name);
        if (word == "alt")
            bits |= 1;
        else if (word == "control" || word == "ctrl")
            bits |= 2;
        else if (word == "meta")
            bits |= 4;
        else if (word == "shift")
            bits |= 8;
        else
            return std::nullopt;
    }
    return bits;
}

bool isPhoneButton(std::string_view name)
{
    std::string word = lower(name);
    return word == "back" || word == "home";
}

std::string knownKeys()
{
    std::string names;
    for (const auto& key : kKeys)
        names += (names.empty() ? "" : ", ") + std::string(key.key == " " ? "Space" : key.key);
    return names;
}

} // namespace vellumcord
