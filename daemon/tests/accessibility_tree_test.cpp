#include "core/text.hpp"
#include "devices/accessibility_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vellumcord;

namespace {

Json node(int id, const std::string& role, const std::string& name, std::vector<int> children)
{
    Json childIds = Json::array();
    for (int child : children)
        childIds.push_back(std::to_string(child));
    return Json { { "nodeId", std::to_string(id) }, { "role", { { "value", role } } }, { "name", { { "value", name } } },
        { "childIds", childIds } };
}

struct Shape {
    const char* name;
    Json nodes;
    size_t maxLines;
    bool cut;
};

std::vector<Shape> shapes()
{
    Json deep = Json::array(), wide = Json::array(), cycle = Json::array(), huge = Json::array();
    // 10 000 nested groups, each named, each holding the next.
    for (int i = 0; i < 10000; ++i)
        deep.push_back(node(i, "group", "level " + std::to_string(i), i + 1 < 10000 ? std::vector<int> { i + 1 } : std::vector<int> {}));
    // 1 000 buttons of 1 KiB names under one root: more text than the cap.
    std::vector<int> buttons;
    for (int i = 1; i <= 1000; ++i)
        buttons.push_back(i);
    wide.push_back(node(0, "RootWebArea", "wide", buttons));
    for (int i = 1; i <= 1000; ++i)
        wide.push_back(node(i, "button", std::to_string(i) + std::string(1100, 'w'), {}));
    // A tree that refers back to its root.
    cycle.push_back(node(0, "RootWebArea", "cycle", { 1 }));
    cycle.push_back(node(1, "button", "again", { 0, 1 }));
    // One name of 4 MiB.
    huge.push_back(node(0, "RootWebArea", "huge", { 1 }));
    huge.push_back(node(1, "button", std::string(4 * 1024 * 1024, 'x'), {}));
    return {
        { "TenThousandDeep", deep, size_t(kTreeMaxDepth) + 1, true },
        { "PastTheByteCap", wide, 1000, true },
        { "Cycle", cycle, 2, false },
        { "HugeName", huge, 2, false },
    };
}

TEST(AccessibilityTree, StaysWithinItsCapsWhateverThePage)
{
    for (const auto& shape : shapes()) {
        TreeText tree = formatTree(shape.nodes);
        size_t lines = size_t(std::count(tree.text.begin(), tree.text.end(), '\n'));
        EXPECT_LE(tree.text.size(), kTreeMaxBytes) << shape.name;
        EXPECT_LE(lines, shape.maxLines + (shape.cut ? 1 : 0)) << shape.name;
        EXPECT_EQ(tree.text.find("… cut here") != std::string::npos, shape.cut) << shape.name;
        // No line is longer than a capped name and its role.
        for (size_t start = 0, end; (end = tree.text.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_LE(end - start, kTreeMaxDepth * 2 + kPageTextBytes + 32) << shape.name;
    }
}

} // namespace
