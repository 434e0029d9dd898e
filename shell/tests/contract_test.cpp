// Ties the three lists of the page bridge together: the grant table, the declared operations and
// the calls the page's shell wrappers (ui/shell/*.ts) make.

#include "ipc/grants.hpp"
#include "services/cockpit_services.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace vellumcord;

namespace {

using Name = std::pair<std::string, std::string>;

struct Declared {
    std::shared_ptr<MainThreadGate> gate = MainThreadGate::create([](std::function<void()>) {});
    EventHub events { gate };
    ServiceContext context { .startupDeepLinks = {},
        .installerKind = "archive",
        .events = events,
        .updater = {},
        .relaunch = {},
        .daemonOwnsPort = {},
        .operatorProof = {} };
    OperationTable operations;

    Declared() { registerCockpitServices(operations, context); }
};

const Grant* grantFor(std::string_view service, std::string_view operation)
{
    for (const auto& grant : grantSet) {
        if (grant.service == service && grant.operation == operation)
            return &grant;
    }
    return nullptr;
}

// Every `invoke('service', 'op'` in the page's shell wrappers, with the file that makes it.
std::map<Name, std::string> pageCalls()
{
    std::map<Name, std::string> calls;
    const std::regex call(R"(invoke(?:<[^>]*>)?\(\s*'([^']+)'\s*,\s*'([^']+)')");
    for (const auto& entry : std::filesystem::directory_iterator(UI_SHELL_DIR)) {
        const auto file = entry.path().filename().string();
        if (!file.ends_with(".ts") || file.ends_with(".test.ts"))
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it)
            calls.emplace(Name { (*it)[1], (*it)[2] }, file);
        // listen() goes through the injected object, which calls these two.
        if (source.find("shell.listen(") != std::string::npos) {
            calls.emplace(Name { "event", "listen" }, file);
            calls.emplace(Name { "event", "unlisten" }, file);
        }
    }
    return calls;
}

TEST(ServiceContract, EveryDeclaredOperationIsGrantedWithItsScope)
{
    Declared declared;
    ASSERT_FALSE(declared.operations.all().empty());
    for (const auto& operation : declared.operations.all()) {
        const Grant* grant = grantFor(operation.service, operation.name);
        ASSERT_NE(grant, nullptr) << operation.service << "." << operation.name << " is reachable by no grant";
        EXPECT_EQ(grant->scope, operation.scope) << operation.service << "." << operation.name;
    }
}

// Page calls whose native side is written but not yet declared on the contract. An entry fails
// this test as soon as its operation is declared: remove it then.
const std::set<Name> awaitingDeclaration {};

TEST(ServiceContract, EveryCallThePageMakesIsGrantedAndDeclared)
{
    Declared declared;
    for (const auto& [service, operation] : awaitingDeclaration)
        EXPECT_EQ(declared.operations.find(service, operation), nullptr)
            << service << "." << operation << " is declared now: drop it from the list";
    auto calls = pageCalls();
    std::erase_if(calls, [](const auto& call) { return awaitingDeclaration.contains(call.first); });
    // The wrappers exist and are read: at least the version and the deep-link list.
    ASSERT_TRUE(calls.contains(Name { "app", "version" }));
    ASSERT_TRUE(calls.contains(Name { "deep-link", "get_current" }));
    for (const auto& [name, file] : calls) {
        EXPECT_NE(grantFor(name.first, name.second), nullptr) << file << " calls " << name.first << "." << name.second << ", never granted";
        EXPECT_NE(declared.operations.find(name.first, name.second), nullptr)
            << file << " calls " << name.first << "." << name.second << ", which no service declares";
    }
}

TEST(ServiceContract, TheGrantTableNamesEachOperationOnce)
{
    std::set<Name> seen;
    for (const auto& grant : grantSet)
        EXPECT_TRUE(seen.emplace(std::string(grant.service), std::string(grant.operation)).second)
            << grant.service << "." << grant.operation;
}

}
