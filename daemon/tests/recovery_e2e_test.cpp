// What an agent needs to recover from errors, in a real headless Chromium through the bridge: the
// page's console and network read back, code that runs only once the operator clears it (auto-pilot
// included), and uploads of the project's own files through a styled upload button.

#include "agent_turns.hpp"
#include "daemon_process.hpp"
#include "devices/chromium_process.hpp"
#include "ws_client.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace vellumcord;
using namespace vellumcord::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFilesPage = "https://demo.vellumcord.invalid/files";

// The daemon runs as the cockpit starts it, with an operator key: only a connection that proves it
// is the operator's, and only the operator's scope lets files leave.
const std::string kKey = std::string("recovery tests' operator key \x01\xfe", 32);

// The proof as the shell computes it: HMAC-SHA256 of the rule's text, in lowercase hex.
std::string proofFor(const Json& hello)
{
    const std::string message
        = "vellumcord-operator-v1\n" + hello["sessionId"].get<std::string>() + "\n" + hello["operatorChallenge"].get<std::string>();
    unsigned char digest[32];
    unsigned length = 0;
    HMAC(EVP_sha256(), kKey.data(), int(kKey.size()), reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
        &length);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

// Connects and, unless told otherwise, proves the operator key.
std::unique_ptr<WsClient> link(uint16_t port, bool prove = true)
{
    auto client = std::make_unique<WsClient>(port);
    auto hello = client->waitForType("hello");
    EXPECT_TRUE(hello);
    if (!hello)
        return client;
    EXPECT_EQ((*hello)["accepts"], Json::array({ "projectScope" }));
    if (prove) {
        client->send({ { "type", "operatorProof" }, { "proof", proofFor(*hello) } });
        EXPECT_TRUE(client->waitForType("operatorAccepted"));
    }
    return client;
}

class Recovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!chromiumAvailable())
            GTEST_SKIP() << "no Chromium at " << kChromiumPath;
        daemon = std::make_unique<DaemonProcess>(
            std::vector<std::string> { "--web-driver", "chromium" }, Environment {}, KeyHandover { kKey });
        client = link(daemon->port());
    }

    void chat(const std::string& text) { sendChat(*client, text); }
    void setMode(const std::string& mode) { switchMode(*client, mode); }
    Json logged(const std::string& actionType) { return loggedAction(*client, *daemon, actionType, 60s); }

    // How the turn ended: "chatDone", or the text of its "chatError".
    std::string turnEnd()
    {
        auto end = client->waitFor([](const Json& m) { return m["type"] == "chatDone" || m["type"] == "chatError"; }, 60s);
        EXPECT_TRUE(end);
        if (!end)
            return {};
        return (*end)["type"] == "chatDone" ? std::string("chatDone") : (*end)["message"].get<std::string>();
    }

    // Runs one instruction under auto-pilot and returns the log entry of `actionType`.
    Json run(const std::string& instruction, const std::string& actionType, const std::string& ending = "chatDone")
    {
        chat(instruction);
        Json entry = logged(actionType);
        std::string end = turnEnd();
        if (ending == "chatDone")
            EXPECT_EQ(end, "chatDone") << instruction;
        else
            EXPECT_NE(end.find(ending), std::string::npos) << instruction << ": " << end;
        // What the turn said besides is of no interest to the next step.
        client->clearBacklog();
        return entry;
    }

    void openFilesPage()
    {
        setMode("auto-pilot");
        Json boot = run(std::string("open ") + kFilesPage + "; wait for Attach file", "bootWeb");
        ASSERT_EQ(boot["result"]["ok"], true) << boot.dump();
    }

    static std::vector<std::string> texts(const Json& entries, const char* key)
    {
        std::vector<std::string> values;
        for (const auto& entry : entries)
            values.push_back(entry.value(key, std::string()));
        return values;
    }

    std::unique_ptr<DaemonProcess> daemon;
    std::unique_ptr<WsClient> client;
};

TEST_F(Recovery, ThePagesErrorsAndFailingRequestReadBackSinceTheLastNavigation)
{
    openFilesPage();
    // The failing request and the warning it causes arrive after the load.
    Json console;
    for (int attempt = 0; attempt < 20; ++attempt) {
        console = run("console", "consoleMessages")["result"];
        if (console["console"]["entries"].size() >= 3)
            break;
        run("wait", "waitFor");
    }
    ASSERT_EQ(console["kind"], "console") << console.dump();
    const Json& entries = console["console"]["entries"];
    std::vector<std::string> said = texts(entries, "text");
    EXPECT_NE(std::find(said.begin(), said.end(), "Files: the attachment service is unavailable"), said.end()) << entries.dump(2);
    EXPECT_NE(std::find(said.begin(), said.end(), "attachments answered 404"), said.end()) << entries.dump(2);
    // The 404 itself comes only through the Log domain.
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const Json& e) {
        return e["source"] == "network" && e["text"].get<std::string>().find("404") != std::string::npos;
    })) << entries.dump(2);

    Json network = run("network", "networkRequests")["result"]["network"];
    const Json* failed = nullptr;
    for (const auto& entry : network["entries"]) {
        if (entry["url"] == "https://demo.vellumcord.invalid/api/attachments")
            failed = &entry;
    }
    ASSERT_NE(failed, nullptr) << network.dump(2);
    EXPECT_EQ((*failed)["status"], 404);
    EXPECT_EQ((*failed)["method"], "GET");
    EXPECT_EQ((*failed)["type"], "Fetch");
    EXPECT_TRUE(failed->contains("durationMs"));
    EXPECT_EQ(texts(network["entries"], "url").front(), kFilesPage);

    // After a navigation the old page's messages are left out, unless a cursor asks for them.
    run("go to https://demo.vellumcord.invalid/details", "navigate");
    Json fresh = run("console", "consoleMessages")["result"]["console"];
    EXPECT_TRUE(fresh["entries"].empty()) << fresh.dump(2);
    EXPECT_EQ(fresh["from"], "navigation");
    Json all = run("console since 0", "consoleMessages")["result"]["console"];
    EXPECT_EQ(all["entries"].size(), entries.size()) << all.dump(2);
    Json requests = run("network", "networkRequests")["result"]["network"];
    EXPECT_EQ(texts(requests["entries"], "url"), (std::vector<std::string> { "https://demo.vellumcord.invalid/details" }));
}

TEST_F(Recovery, CodeRunsOnlyOnceTheOperatorClearsItEvenUnderAutoPilot)
{
    openFilesPage();
    chat("evaluate document.title + ' · ' + document.querySelectorAll('button').length");
    auto request = client->waitForType("approvalRequested", 30s);
    ASSERT_TRUE(request) << "auto-pilot holds code to run";
    EXPECT_EQ((*request)["approval"]["summary"], "evaluate “document.title + ' · ' + document.querySelectorAll('button').length” on web-1");
    EXPECT_EQ((*request)["approval"]["action"]["type"], "evaluate");

    // Picking auto-pilot again releases nothing: the card stays until the operator decides.
    setMode("auto-pilot");
    auto released = client->waitFor([](const Json& m) { return m["type"] == "approvalResolved" || m["type"] == "actionLogged"; }, 1500ms);
    EXPECT_FALSE(released) << (released ? released->dump() : "");

    client->send({ { "type", "decide" }, { "decision", { { "id", (*request)["approval"]["id"] }, { "approve", true } } } });
    Json evaluated = logged("evaluate");
    EXPECT_EQ(evaluated["gated"], true);
    EXPECT_EQ(evaluated["result"]["evaluation"]["value"], "Files · 1") << evaluated.dump();
    EXPECT_EQ(turnEnd(), "chatDone");

    // One character over 2,000 and nothing goes on a card.
    chat("evaluate '" + std::string(1999, 'x') + "'");
    EXPECT_EQ(turnEnd(), "the expression has 2001 characters; at most 2000 go on the operator's card");
    EXPECT_FALSE(client->waitFor([](const Json& m) { return m["type"] == "approvalRequested"; }, 500ms));

    // A denied expression never runs.
    chat("evaluate document.body.remove()");
    auto second = client->waitForType("approvalRequested", 30s);
    ASSERT_TRUE(second);
    client->send({ { "type", "decide" },
        { "decision", { { "id", (*second)["approval"]["id"] }, { "approve", false }, { "reason", "denied in cockpit" } } } });
    EXPECT_EQ(logged("evaluate")["result"]["error"]["code"], "denied");
    EXPECT_EQ(turnEnd(), "chatDone");
    Json still = run("wait for Attach file", "waitFor");
    EXPECT_EQ(still["result"]["ok"], true);
}

class Uploads : public Recovery {
protected:
    void SetUp() override
    {
        Recovery::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        root = fs::temp_directory_path() / ("vellumcord-upload-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "project" / "docs");
        std::ofstream(root / "project" / "report.txt") << "hello, page"; // 11 bytes
        std::ofstream(root / "secret.txt") << "not for the page";
        fs::create_symlink(root / "secret.txt", root / "project" / "escape.txt");
    }
    void TearDown() override
    {
        if (!root.empty())
            fs::remove_all(root);
    }

    void sendScope(WsClient& to, const std::vector<std::string>& paths) { to.send({ { "type", "projectScope" }, { "paths", paths } }); }
    std::string at(const std::string& relative) const { return (root / relative).string(); }

    fs::path root;
};

TEST_F(Uploads, OnlyTheProjectsOwnFilesReachThePageEachRefusalWithItsReason)
{
    openFilesPage();
    // No scope yet: nobody has said which files the project links.
    Json unscoped = run("upload " + at("project/report.txt") + " to Attach file", "uploadFile", "no project scope");
    EXPECT_EQ(unscoped["result"]["error"]["code"], "upload_refused");

    // A scope lasts only as long as the operator's connection that sent it.
    {
        auto other = link(daemon->port());
        sendScope(*other, { at("project") });
        ASSERT_TRUE(daemon->waitForStderr("set the project scope: 1 linked path(s)", 10s));
    }
    ASSERT_TRUE(daemon->waitForStderr("disconnected (1 open)", 10s));
    run("upload " + at("project/report.txt") + " to Attach file", "uploadFile", "no project scope");
    // A connection that has not proved the key sets no scope.
    auto observer = link(daemon->port(), false);
    sendScope(*observer, { at("project") });
    ASSERT_TRUE(daemon->waitForStderr("set the project scope: 1 linked path(s)", 10s));
    run("upload " + at("project/report.txt") + " to Attach file", "uploadFile", "no project scope");

    sendScope(*client, { at("project") });
    ASSERT_TRUE(daemon->waitForStderr("set the project scope: 1 linked path(s)", 10s));
    struct Refusal {
        std::string path;
        std::string reason;
    };
    const Refusal refusals[] {
        { at("secret.txt"), "“" + at("secret.txt") + "” is outside the project's linked files and folders" },
        { at("project/../secret.txt"), "“" + at("project/../secret.txt") + "” holds “..”: give the file's own path" },
        { at("project/escape.txt"), "“" + at("project/escape.txt") + "” is outside the project's linked files and folders" },
        { at("project/docs"), "“" + at("project/docs") + "” is a folder, not a file" },
    };
    for (const auto& refusal : refusals) {
        Json entry = run("upload " + refusal.path + " to Attach file", "uploadFile", refusal.reason);
        EXPECT_EQ(entry["result"]["error"]["reason"], refusal.reason) << entry.dump();
    }
    EXPECT_EQ(run("wait for No file chosen", "waitFor")["result"]["ok"], true);

    // A linked file goes: the page sees its name and size.
    Json accepted = run("upload " + at("project/report.txt") + " to Attach file", "uploadFile");
    ASSERT_EQ(accepted["result"]["ok"], true) << accepted.dump() << daemon->stderrText();
    EXPECT_EQ(accepted["summary"], "upload “" + at("project/report.txt") + "” through “Attach file” on web-1");
    EXPECT_EQ(accepted["result"]["upload"]["files"], Json::parse(R"([{"name":"report.txt","size":11}])"));
    EXPECT_EQ(run("wait for report.txt · 11 bytes", "waitFor")["result"]["ok"], true);
}

} // namespace
