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

// A page as DevTools gives it: a table of two rows with a "Delete" button each, a heading, a
// checked box, a collapsed menu button and a link; the text run inside each button repeats its name.
Json formNodes()
{
    auto element
        = [](int id, const std::string& role, const std::string& name, std::vector<int> children, Json properties = Json::array()) {
              Json n = node(id, role, name, std::move(children));
              n["backendDOMNodeId"] = 100 + id;
              n["properties"] = std::move(properties);
              return n;
          };
    auto property = [](const std::string& name, Json value) { return Json { { "name", name }, { "value", { { "value", value } } } }; };
    Json nodes = Json::array();
    nodes.push_back(element(0, "RootWebArea", "form", { 1, 8, 9, 10, 11, 12 }));
    nodes.push_back(element(1, "table", "", { 2, 5 }));
    nodes.push_back(element(2, "row", "Alice Delete", { 3 }));
    nodes.push_back(element(3, "button", "Delete", { 4 }));
    nodes.push_back(element(4, "StaticText", "Delete", {}));
    nodes.push_back(element(5, "row", "Bob Delete", { 6 }));
    nodes.push_back(element(6, "button", "Delete", { 7 }));
    nodes.push_back(element(7, "StaticText", "Delete", {}));
    nodes.push_back(element(8, "heading", "Sign in", {}, Json::array({ property("level", 2) })));
    nodes.push_back(element(9, "checkbox", "Remember me", {}, Json::array({ property("checked", "true") })));
    nodes.push_back(element(10, "button", "Sign in", {}, Json::array({ property("expanded", false) })));
    nodes.push_back(element(11, "link", "Details", {}, Json::array({ property("url", "https://example.com/details") })));
    nodes.push_back(element(12, "paragraph", "", { 13 }));
    nodes.push_back(element(13, "StaticText", "Signed out", {}));
    return nodes;
}

TEST(AccessibilityTree, ShowsStatesAndTheReferenceOfEveryElementButTextRuns)
{
    TreeText tree = formatTree(formNodes(), [](int64_t node) { return "e" + std::to_string(node); });
    for (const char* line : { "    button \"Delete\" [ref=e103]\n", "  heading \"Sign in\" level=2 [ref=e108]\n",
             "  checkbox \"Remember me\" checked [ref=e109]\n", "  button \"Sign in\" collapsed [ref=e110]\n",
             "  link \"Details\" url=https://example.com/details [ref=e111]\n", "    StaticText \"Signed out\"\n" })
        EXPECT_NE(tree.text.find(line), std::string::npos) << line << " not in\n" << tree.text;
    EXPECT_EQ(tree.text.find("RootWebArea \"form\" [ref"), std::string::npos) << tree.text;
}

struct TargetCase {
    const char* target;
    std::vector<int64_t> nodes; // what it matches
    std::vector<const char*> contexts;
};

TEST(AccessibilityTree, MatchesTargetsAgainstTheTreesNamesByTheFirstRuleThatFits)
{
    std::vector<TreeElement> elements = treeElements(formNodes());
    const TargetCase cases[] {
        { "delete", { 103, 106 }, { "row 1", "row 2" } }, // two controls: both, told apart by their rows
        { "  SIGN   in ", { 110 }, { "" } },              // a control before a heading of the same name
        { "Signed out", { 113 }, { "" } },                // a text run when no element has the name
        { "remember", { 109 }, { "" } },                  // part of a control's name, last
        { "Launch", {}, {} },
        { "", {}, {} },
    };
    for (const auto& c : cases) {
        std::vector<const TreeElement*> matches = matchTarget(elements, c.target);
        ASSERT_EQ(matches.size(), c.nodes.size()) << c.target;
        for (size_t i = 0; i < matches.size(); ++i) {
            EXPECT_EQ(matches[i]->backendNodeId, c.nodes[i]) << c.target;
            EXPECT_EQ(matches[i]->context, c.contexts[i]) << c.target;
        }
    }
}

} // namespace
