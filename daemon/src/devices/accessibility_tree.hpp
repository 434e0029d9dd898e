#pragma once

// The page's accessibility tree (the nodes of DevTools' Accessibility.getFullAXTree) as the
// indented text the tree result carries.

#include "core/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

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

// One line a shown node, indented by its depth; names and values cut to kPageTextBytes and escaped.
// The walk keeps its own stack (a page can nest elements deeper than a thread's stack would go)
// and visits each node once, however the page's tree refers to it.
TreeText formatTree(const Json& nodes);

} // namespace vellumcord
