#pragma once

// What an aiming tool points at, and the element it found: the reference a tree gave it ("e12") or
// a label matched against the tree's own names; then the element's role and name, which the
// clearance card shows and which are checked again just before the action.

#include "core/records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vellumcord {

struct Aim {
    std::string ref;    // "e12", from a tree of this page
    std::string target; // an accessibility name, matched without regard to case and spacing
    bool empty() const { return ref.empty() && target.empty(); }
};

struct AimedElement {
    std::string ref;
    std::string role;    // the tree's role ("button", "textbox")
    std::string name;    // the tree's name, cut to kPageTextBytes
    std::string context; // where it stands when others share its role and name ("row 2"); may be empty
    bool secret = false; // a password field: text typed into it is never shown

    bool sameAs(const AimedElement& other) const { return role == other.role && name == other.name; }
};

// An element, or why none was found.
struct Resolution {
    std::optional<AimedElement> element;
    ActionError error;
    bool ok() const { return element.has_value(); }
    static Resolution failed(ActionError error) { return { std::nullopt, std::move(error) }; }
};

// What an aimed action works on: its aim and, once the card has been shown, the element it named.
struct Aimed {
    Aim aim;
    std::optional<AimedElement> cleared;
};

// The element as a card or a reply names it: button “Delete” (row 2). The name is page text, shown
// escaped; a nameless element is named by its role and reference.
std::string describeElement(const AimedElement& element);

// How text typed into a field is shown: quoted, or "•••• (12 characters)" for a password field.
std::string shownTyping(const std::string& text, bool secret);

// Whether a word is a reference ("e12").
bool isReference(std::string_view word);

// Failures every driver reports the same way.
ActionError staleReference(const std::string& ref);
ActionError targetChanged(const AimedElement& cleared, const AimedElement& now);
ActionError ambiguousTarget(const std::string& target, const std::vector<AimedElement>& matches);
ActionError nothingFocused();
ActionError notSupported(const std::string& platform, const std::string& what);

} // namespace vellumcord
