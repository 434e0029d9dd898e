#pragma once

// The keys press_key knows on the web, as DevTools dispatches them, and the phones' own buttons.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

struct KeyDefinition {
    std::string_view key;  // the DOM's `key`: "Enter", "ArrowUp"
    std::string_view code; // the DOM's `code`: "Enter", "ArrowUp"
    int keyCode = 0;       // Windows virtual key code, which Chromium reads as `keyCode`
    std::string_view text; // what the key types: Enter's "\r" (without it a form does not submit)
};

// A web key by its name, in any case ("enter", "PageDown"); nullopt for a key the table lacks.
std::optional<KeyDefinition> keyNamed(std::string_view name);

// The modifier bits DevTools takes (Alt 1, Control 2, Meta 4, Shift 8); nullopt for an unknown name.
std::optional<int> modifierBits(const std::vector<std::string>& names);

// The phones' own buttons: "back" (Android only) and "home".
bool isPhoneButton(std::string_view name);

// The names the table knows, for an error that lists them.
std::string knownKeys();

} // namespace vellumcord
