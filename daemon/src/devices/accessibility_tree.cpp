#include "devices/accessibility_tree.hpp"

#include "core/text.hpp"

#include <map>
#include <set>
#include <vector>

namespace vellumcord {

TreeText formatTree(const Json& nodes)
{
    std::map<std::string, const Json*> byId;
    for (const auto& node : nodes) {
        if (node.is_object())
            byId[node.value("nodeId", std::string())] = &node;
    }
    TreeText tree;
    auto valueOf = [](const Json& node, const char* member) {
        if (!node.contains(member) || !node[member].is_object() || !node[member].contains("value"))
            return std::string();
        const Json& value = node[member]["value"];
        return cutText(value.is_string() ? value.get<std::string>() : value.dump(), kPageTextBytes);
    };
    auto shows = [&](const Json& node) {
        if (node.value("ignored", false))
            return false;
        std::string role = valueOf(node, "role");
        if (role == "InlineTextBox" || role == "LineBreak")
            return false;
        if ((role == "generic" || role == "none") && valueOf(node, "name").empty())
            return false;
        return true;
    };
    for (const auto& node : nodes) {
        if (node.is_object() && shows(node))
            ++tree.total;
    }
    struct Visit {
        const Json* node;
        int depth;
        std::string parentName;
    };
    std::vector<Visit> stack;
    std::set<std::string> visited;
    if (!nodes.empty() && nodes[0].is_object())
        stack.push_back({ &nodes[0], 0, {} });
    bool cut = false;
    while (!stack.empty() && !cut) {
        Visit visit = std::move(stack.back());
        stack.pop_back();
        const Json& node = *visit.node;
        if (!visited.insert(node.value("nodeId", std::string())).second)
            continue;
        std::string name = valueOf(node, "name");
        bool shown = shows(node);
        std::string role = valueOf(node, "role");
        if (shown && role == "StaticText" && name == visit.parentName)
            shown = false; // the parent already reads this text
        if (shown) {
            if (visit.depth >= kTreeMaxDepth) {
                cut = true;
                break;
            }
            std::string line(size_t(visit.depth) * 2, ' ');
            line += escapedPageText(role);
            if (!name.empty())
                line += " \"" + escapedPageText(name) + "\"";
            if (std::string value = valueOf(node, "value"); !value.empty())
                line += " value=\"" + escapedPageText(value) + "\"";
            for (const auto& property : node.value("properties", Json::array())) {
                std::string propertyName = property.value("name", std::string());
                if ((propertyName == "focused" || propertyName == "required" || propertyName == "disabled") && property.contains("value")
                    && property["value"].is_object() && property["value"].value("value", Json(false)) == Json(true))
                    line += " " + propertyName;
            }
            line += "\n";
            if (tree.shown >= int64_t(kTreeMaxNodes) || tree.text.size() + line.size() > kTreeMaxBytes - kTreeCutNoteBytes) {
                cut = true;
                break;
            }
            tree.text += line;
            ++tree.shown;
        }
        static const Json kNoChildren = Json::array();
        const Json& children = node.contains("childIds") && node["childIds"].is_array() ? node["childIds"] : kNoChildren;
        int depth = shown ? visit.depth + 1 : visit.depth;
        const std::string& parentName = shown ? name : visit.parentName;
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            if (!child->is_string())
                continue;
            auto it = byId.find(child->get<std::string>());
            if (it != byId.end() && !visited.contains(it->first))
                stack.push_back({ it->second, depth, parentName });
        }
    }
    if (cut) {
        tree.text += "… cut here: the page's tree has " + std::to_string(tree.total) + " nodes, the first " + std::to_string(tree.shown)
            + " are shown\n";
    }
    return tree;
}

} // namespace vellumcord
