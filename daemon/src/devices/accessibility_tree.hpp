#pragma once

// The page's accessibility tree (the nodes of DevTools' Accessibility.getFullAXTree) as the
// indented text the tree result carries, and as the list of elements targets are matched against.

#include "core/json.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vellumcord {

// Where the text is cut, so that a log row can carry it.
constexpr size_t kTreeMaxNodes = 1500;
constexpr size_t kTreeMaxBytes = 128 * 1024;
constexpr int kTreeMaxDepth = 256;
// Room kept under kTreeMaxBytes for the line that says where the tree was cut.
constexpr size_t kTreeCutNoteBytes = 160;

struct TreeText {
    std::string text;
    int64_t shown = 0;
    int64_t total = 0;
};

// The reference a tree gives the element of a DOM node ("e12"); empty when it gives none.
using ReferenceOf = std::function<std::string(int64_t backendNodeId)>;

// One line a shown node, indented by its depth; names and values cut to kPageTextBytes and escaped;
// then its states (focused, checked, selected, expanded, heading level, a link's address) and the
// reference of every element that is not a text run. The walk keeps its own stack (a page can nest
// elements deeper than a thread's stack would go) and visits each node once, however the page's
// tree refers to it.
TreeText formatTree(const Json& nodes, const ReferenceOf& referenceOf = {});

// An element of the tree as a target is matched against it and a card names it.
struct TreeElement {
    int64_t backendNodeId = 0;
    std::string role;
    std::string name;     // cut to kPageTextBytes, not escaped
    std::string context;  // set when another element has the same role and name: "row 2", else "2 of 3"
    bool text = false;    // a text run
    bool control = false; // a role a person acts on: a button, a link, a field, an option, …
};

// Every shown node that stands for a DOM node, in the tree's order, within the tree's caps.
std::vector<TreeElement> treeElements(const Json& nodes);

// The elements a target names, by the first rule that matches any: controls whose name is the
// target, other elements whose name is the target, text runs that read it, controls whose name
// holds it. Case and runs of spaces do not count.
std::vector<const TreeElement*> matchTarget(const std::vector<TreeElement>& elements, std::string_view target);

} // namespace vellumcord
