/*
 * Turns elements and failed lookups into the words that cards and replies show. describeElement is
 * the shared piece: the errors for a changed or an ambiguous target build their text from it, so
 * an element reads the same in each. Names, roles and contexts are escaped there because they come
 * from the page.
 */
#include "devices/element.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cctype>

namespace vellumcord {

namespace {

// Bytes of the list of matches an ambiguous target reports.
constexpr size_t kMatchListBytes = 4096;

size_t characterCount(std::string_view text)
{
    // Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "é" is
    // the bytes C3 A9 and counts as 1.
    return size_t(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

std::string describeElement(const AimedElement& element)
{
    std::string role = element.role == "StaticText" ? "text" : escapedPageText(element.role);
    std::string text = element.name.empty() ? role + " " + element.ref : role + " " + inQuotes(escapedPageText(element.name));
    if (!element.context.empty())
        text += " (" + escapedPageText(element.context) + ")";
    return text;
}

std::string shownTyping(const std::string& text, bool secret)
{
    if (!secret)
        return inQuotes(text);
    size_t count = characterCount(text);
    return "•••• (" + std::to_string(count) + (count == 1 ? " character)" : " characters)");
}

bool isReference(std::string_view word)
{
    // An "e" followed by one to nine digits: "e12" passes, while "e" and "e12a" do not.
    return word.size() >= 2 && word.size() <= 10 && word[0] == 'e'
        && std::all_of(word.begin() + 1, word.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

ActionError staleReference(const std::string& ref)
{
    return { "stale_ref", inQuotes(ref) + " is no longer on the page", "take a new tree" };
}

ActionError targetChanged(const AimedElement& cleared, const AimedElement& now)
{
    return { "target_changed", "the element under " + cleared.ref + " is no longer the one cleared",
        "it was " + describeElement(cleared) + ", it is now " + describeElement(now) };
}

ActionError ambiguousTarget(const std::string& target, const std::vector<AimedElement>& matches)
{
    std::string list;
    for (const auto& match : matches) {
        // The reference is added after the description because matches can share role and name,
        // and it is what the caller needs to pick one. The 2 allows for the ", " separator. When
        // the list is cut short, the message still gives the full number of matches.
        std::string item = describeElement(match) + " " + match.ref;
        if (list.size() + item.size() + 2 > kMatchListBytes) {
            list += ", …";
            break;
        }
        list += (list.empty() ? "" : ", ") + item;
    }
    return { "ambiguous_target", std::to_string(matches.size()) + " elements match " + inQuotes(target), "use a reference: " + list };
}

ActionError nothingFocused()
{
    return { "nothing_focused", "no element has the focus", "give a ref or a target, or tap a field first" };
}

ActionError notSupported(const std::string& platform, const std::string& what)
{
    return { "not_supported_on_" + platform, what + " has no meaning on " + (platform == "ios" ? std::string("iOS") : "Android"),
        std::nullopt };
}

} // namespace vellumcord
