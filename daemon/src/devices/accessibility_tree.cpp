#include "devices/accessibility_tree.hpp"

#include "core/text.hpp"

#include <map>
#include <set>
#include <vector>

namespace vellumcord {

namespace {

std::string valueOf(const Json& node, const char* member)
{
    if (!node.contains(member) || !node[member].is_object() || !node[member].contains("value"))
        return std::string();
    const Json& value = node[member]["value"];
    return cutText(value.is_string() ? value.get<std::string>() : value.dump(), kPageTextBytes);
}

bool shows(const Json& node)
{
    if (node.value("ignored", false))
        return false;
    std::string role = valueOf(node, "role");
    if (role == "InlineTextBox" || role == "LineBreak")
        return false;
    if ((role == "generic" || role == "none") && valueOf(node, "name").empty())
        return false;
    return true;
}

bool isControl(std::string_view role)
{
    static const std::set<std::string_view> controls { "button", "link", "textbox", "searchbox", "checkbox", "radio", "combobox", "listbox",
        "option", "menuitem", "menuitemcheckbox", "menuitemradio", "tab", "switch", "slider", "spinbutton", "treeitem", "PopUpButton",
        "MenuListPopup", "MenuListOption", "DisclosureTriangle", "ToggleButton" };
    return controls.contains(role);
}

// A node's states as the tree line shows them: " focused", " checked", " level=2", " url=…".
std::string statesOf(const Json& node)
{
    std::string states;
    for (const auto& property : node.value("properties", Json::array())) {
        if (!property.is_object() || !property.contains("value") || !property["value"].is_object())
            continue;
        std::string name = property.value("name", std::string());
        const Json value = property["value"].value("value", Json());
        if (name == "focused" || name == "required" || name == "disabled" || name == "selected") {
            if (value == Json(true))
                states += " " + name;
        } else if (name == "checked" || name == "pressed") {
            if (value == Json("true") || value == Json(true))
                states += " " + name;
            else if (value == Json("mixed"))
                states += " " + name + "=mixed";
        } else if (name == "expanded") {
            states += value == Json(true) ? " expanded" : " collapsed";
        } else if (name == "level" && value.is_number_integer()) {
            states += " level=" + std::to_string(value.get<int64_t>());
        } else if (name == "url" && value.is_string()) {
            states += " url=" + escapedPageText(cutText(value.get<std::string>(), kPageTextBytes));
        }
    }
    return states;
}

int64_t backendIdOf(const Json& node)
{
    return node.contains("backendDOMNodeId") && node["backendDOMNodeId"].is_number_integer() ? node["backendDOMNodeId"].get<int64_t>() : 0;
}

// Walks the tree depth first from its root, each node once, within the caps. `visit` gets each shown
// node with its depth and where it stands ("row 2" of the nearest row or list item above it, or
// empty), and returns false to stop the walk.
struct Walk {
    const Json& node;
    int depth;
    const std::string& place;
};
template<typename Visit> bool walkTree(const Json& nodes, Visit&& visit)
{
    std::map<std::string, const Json*> byId;
    for (const auto& node : nodes) {
        if (node.is_object())
            byId[node.value("nodeId", std::string())] = &node;
    }
    struct Step {
        const Json* node;
        int depth;
        std::string parentName;
        std::string place;
    };
    std::vector<Step> stack;
    std::set<std::string> visited;
    if (!nodes.empty() && nodes[0].is_object())
        stack.push_back({ &nodes[0], 0, {}, {} });
    while (!stack.empty()) {
        Step step = std::move(stack.back());
        stack.pop_back();
        const Json& node = *step.node;
        if (!visited.insert(node.value("nodeId", std::string())).second)
            continue;
        std::string name = valueOf(node, "name");
        bool shown = shows(node);
        if (shown && valueOf(node, "role") == "StaticText" && name == step.parentName)
            shown = false; // the parent already reads this text
        if (shown) {
            if (step.depth >= kTreeMaxDepth || !visit(Walk { node, step.depth, step.place }))
                return false;
        }
        static const Json kNoChildren = Json::array();
        const Json& children = node.contains("childIds") && node["childIds"].is_array() ? node["childIds"] : kNoChildren;
        int depth = shown ? step.depth + 1 : step.depth;
        const std::string& parentName = shown ? name : step.parentName;
        std::vector<Step> next;
        std::map<std::string, int> rows;
        for (const auto& child : children) {
            if (!child.is_string())
                continue;
            auto it = byId.find(child.get<std::string>());
            if (it == byId.end() || visited.contains(it->first))
                continue;
            std::string role = valueOf(*it->second, "role");
            std::string place = step.place;
            if (role == "LayoutTableRow")
                role = "row";
            if (role == "row" || role == "listitem")
                place = (role == "row" ? "row " : "item ") + std::to_string(++rows[role]);
            next.push_back({ it->second, depth, parentName, std::move(place) });
        }
        for (auto child = next.rbegin(); child != next.rend(); ++child)
            stack.push_back(std::move(*child));
    }
    return true;
}

std::string plain(std::string_view text)
{
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return out;
}

} // namespace

TreeText formatTree(const Json& nodes, const ReferenceOf& referenceOf)
{
    TreeText tree;
    for (const auto& node : nodes) {
        if (node.is_object() && shows(node))
            ++tree.total;
    }
    bool whole = walkTree(nodes, [&](const Walk& walk) {
        std::string role = valueOf(walk.node, "role");
        std::string name = valueOf(walk.node, "name");
        std::string line(size_t(walk.depth) * 2, ' ');
        line += escapedPageText(role);
        if (!name.empty())
            line += " \"" + escapedPageText(name) + "\"";
        if (std::string value = valueOf(walk.node, "value"); !value.empty())
            line += " value=\"" + escapedPageText(value) + "\"";
        line += statesOf(walk.node);
        int64_t backendId = backendIdOf(walk.node);
        if (referenceOf && backendId && role != "StaticText" && role != "RootWebArea") {
            if (std::string ref = referenceOf(backendId); !ref.empty())
                line += " [ref=" + ref + "]";
        }
        line += "\n";
        if (tree.shown >= int64_t(kTreeMaxNodes) || tree.text.size() + line.size() > kTreeMaxBytes - kTreeCutNoteBytes)
            return false;
        tree.text += line;
        ++tree.shown;
        return true;
    });
    if (!whole) {
        tree.text += "… cut here: the page's tree has " + std::to_string(tree.total) + " nodes, the first " + std::to_string(tree.shown)
            + " are shown\n";
    }
    return tree;
}

std::vector<TreeElement> treeElements(const Json& nodes)
{
    std::vector<TreeElement> elements;
    walkTree(nodes, [&](const Walk& walk) {
        int64_t backendId = backendIdOf(walk.node);
        std::string role = valueOf(walk.node, "role");
        if (backendId && role != "RootWebArea") {
            elements.push_back({ backendId, role, valueOf(walk.node, "name"), walk.place, role == "StaticText", isControl(role) });
        }
        return elements.size() < kTreeMaxNodes * 4;
    });
    // Elements that share a role and a name are told apart by where they stand.
    std::map<std::pair<std::string, std::string>, std::vector<TreeElement*>> alike;
    for (auto& element : elements)
        alike[{ element.role, element.name }].push_back(&element);
    for (auto& [key, group] : alike) {
        if (group.size() < 2)
            continue;
        std::set<std::string> places;
        for (const TreeElement* element : group)
            places.insert(element->context);
        bool placed = places.size() == group.size() && !places.contains("");
        for (size_t i = 0; i < group.size(); ++i) {
            if (!placed)
                group[i]->context = std::to_string(i + 1) + " of " + std::to_string(group.size());
        }
    }
    for (auto& [key, group] : alike) {
        if (group.size() == 1)
            group[0]->context.clear();
    }
    return elements;
}

std::vector<const TreeElement*> matchTarget(const std::vector<TreeElement>& elements, std::string_view target)
{
    std::string wanted = plain(target);
    std::vector<const TreeElement*> matches;
    if (wanted.empty())
        return matches;
    enum class Rule { Control, Element, Text, ControlHolding };
    for (Rule rule : { Rule::Control, Rule::Element, Rule::Text, Rule::ControlHolding }) {
        for (const auto& element : elements) {
            std::string name = plain(element.name);
            bool fits = false;
            switch (rule) {
            case Rule::Control:
                fits = element.control && name == wanted;
                break;
            case Rule::Element:
                fits = !element.control && !element.text && name == wanted;
                break;
            case Rule::Text:
                fits = element.text && name == wanted;
                break;
            case Rule::ControlHolding:
                fits = element.control && name.find(wanted) != std::string::npos;
                break;
            }
            if (fits)
                matches.push_back(&element);
        }
        if (!matches.empty())
            break;
    }
    return matches;
}

} // namespace vellumcord
