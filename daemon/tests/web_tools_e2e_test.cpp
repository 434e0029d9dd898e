// The aiming tools in a real headless Chromium, driven through the bridge as the scripted agent's
// words: references from the tree, a label that fits two elements, the card that names the element,
// an element that changed under a cleared reference, typing that replaces, Enter that submits, and
// a password that shows nowhere but in the page.

#include "agent_turns.hpp"
#include "daemon_process.hpp"
#include "devices/chromium_process.hpp"
#include "page_server.hpp"
#include "ws_client.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using namespace vellumcord;
using namespace vellumcord::testing;

namespace {

// Two rows with a "Delete" button each, a sign-in form, and a button that renames Bob's "Delete"
// two seconds after it is pressed.
constexpr const char* kFormPage = R"HTML(<!doctype html><title>form</title><body>
<table><tr><td>Alice</td><td><button>Delete</button></td></tr><tr><td>Bob</td><td><button id="bob">Delete</button></td></tr></table>
<form id="f"><label for="email">Email</label><input id="email" type="email" value="old@example.com">
<label for="pw">Password</label><input id="pw" type="password"><button type="submit">Sign in</button></form>
<select id="plan" aria-label="Plan"><option value="free">Free</option><option value="team">Team</option></select>
<button id="rename">Rename later</button>
<button id="remove">Remove all</button>
<p id="out">nothing yet</p><p id="events">no events</p><a href="/second">Second page</a>
<script>
  const out = document.getElementById('out');
  document.getElementById('f').addEventListener('submit', (event) => {
    event.preventDefault();
    out.textContent = 'signed in as ' + email.value + ' with ' + pw.value.length + ' characters';
  });
  for (const b of document.querySelectorAll('table button'))
    b.addEventListener('click', () => { out.textContent = 'deleted ' + b.closest('tr').cells[0].textContent; b.closest('tr').remove(); });
  const events = [];
  for (const type of ['input', 'change'])
    plan.addEventListener(type, () => { events.push(type + ':' + plan.value); document.getElementById('events').textContent = events.join(' '); });
  document.getElementById('remove').addEventListener('click', () => { out.textContent = confirm('Remove every row?') ? 'removed all' : 'kept all'; });
  document.getElementById('rename').addEventListener('click', () => setTimeout(() => { bob.textContent = 'Undo'; }, 2000));
</script>)HTML";

// A link to a new tab.
constexpr const char* kTabsPage = R"HTML(<!doctype html><title>tabs</title><p>the opener page</p>
<a href="/second" target="_blank">Open second</a>)HTML";

class WebTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!chromiumAvailable())
            GTEST_SKIP() << "no Chromium at " << kChromiumPath;
        pages = std::make_unique<PageServer>(std::map<std::string, std::string> {
            { "/form", kFormPage },
            { "/second", "<!doctype html><title>second</title><p>the second page</p>" },
            { "/tabs", kTabsPage },
        });
        daemon = std::make_unique<DaemonProcess>(std::vector<std::string> { "--web-driver", "chromium" });
        client = std::make_unique<WsClient>(daemon->port());
        ASSERT_TRUE(client->waitForType("hello"));
        setMode("auto-pilot");
        chat("open " + pages->url("/form"));
        ASSERT_EQ(logged("bootWeb")["result"]["ok"], true);
        turnEnd();
    }

    void chat(const std::string& text) { sendChat(*client, text); }
    void setMode(const std::string& mode) { switchMode(*client, mode); }
    Json logged(const std::string& actionType) { return loggedAction(*client, *daemon, actionType, 60s); }

    std::string turnEnd()
    {
        auto end = client->waitFor([](const Json& m) { return m["type"] == "chatDone" || m["type"] == "chatError"; }, 60s);
        EXPECT_TRUE(end);
        return end ? (*end)["type"].get<std::string>() : std::string();
    }

    std::string tree()
    {
        chat("tree");
        std::string text = logged("getUiTree")["result"]["tree"]["text"];
        turnEnd();
        return text;
    }

    // The references of the lines of `text` that hold `line`, in order.
    static std::vector<std::string> refsOf(const std::string& text, const std::string& line)
    {
        std::vector<std::string> refs;
        std::regex ref("\\[ref=(e[0-9]+)\\]");
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string one = text.substr(start, end - start);
            std::smatch match;
            if (one.find(line) != std::string::npos && std::regex_search(one, match, ref))
                refs.push_back(match[1]);
        }
        return refs;
    }

    Json approveNext()
    {
        auto request = client->waitForType("approvalRequested", 30s);
        EXPECT_TRUE(request);
        if (!request)
            return Json();
        client->send({ { "type", "decide" }, { "decision", { { "id", (*request)["approval"]["id"] }, { "approve", true } } } });
        return (*request)["approval"];
    }

    std::unique_ptr<PageServer> pages;
    std::unique_ptr<DaemonProcess> daemon;
    std::unique_ptr<WsClient> client;
};

TEST_F(WebTools, ReferencesTellSameLabelsApartAndGoStaleOnceRemoved)
{
    std::string first = tree();
    std::vector<std::string> deletes = refsOf(first, "button \"Delete\"");
    ASSERT_EQ(deletes.size(), 2u) << first;
    EXPECT_NE(deletes[0], deletes[1]);
    // Another tree gives each element the reference it had.
    EXPECT_EQ(refsOf(tree(), "button \"Delete\""), deletes);

    // A label that fits both fails at once, listing both, and waits for no clearance.
    setMode("co-pilot");
    chat("tap Delete");
    Json ambiguous = logged("tap");
    EXPECT_EQ(ambiguous["result"]["error"]["code"], "ambiguous_target") << ambiguous.dump();
    std::string reason = ambiguous["result"]["error"]["reason"];
    EXPECT_NE(reason.find(deletes[0]), std::string::npos) << reason;
    EXPECT_NE(reason.find(deletes[1]), std::string::npos) << reason;
    EXPECT_EQ(turnEnd(), "chatError");
    EXPECT_FALSE(client->receives("approvalRequested", 0ms));

    // The card names Bob's button by its role, name and row, never by the bare reference.
    chat("tap " + deletes[1]);
    Json card = approveNext();
    EXPECT_EQ(card["summary"], "tap button “Delete” (row 2) on web-1") << card.dump();
    Json tap = logged("tap");
    EXPECT_EQ(tap["result"]["ok"], true) << tap.dump();
    EXPECT_EQ(tap["summary"], card["summary"]);
    EXPECT_EQ(turnEnd(), "chatDone");
    setMode("auto-pilot");
    EXPECT_NE(tree().find("deleted Bob"), std::string::npos);

    // The removed button's reference is stale; Alice's still works, and a label that now fits one
    // element finds it.
    chat("tap " + deletes[1]);
    EXPECT_EQ(logged("tap")["result"]["error"]["code"], "stale_ref");
    EXPECT_EQ(turnEnd(), "chatError");
    chat("tap Delete");
    Json alone = logged("tap");
    EXPECT_EQ(alone["result"]["ok"], true) << alone.dump();
    // Named as the command named it: no other element has that name.
    EXPECT_EQ(alone["summary"], "tap “Delete” on web-1");
    EXPECT_EQ(turnEnd(), "chatDone");
    EXPECT_NE(tree().find("deleted Alice"), std::string::npos);
}

TEST_F(WebTools, AClearedReferenceWhoseElementChangedIsNotTapped)
{
    std::vector<std::string> bob = refsOf(tree(), "button \"Delete\"");
    ASSERT_EQ(bob.size(), 2u);
    chat("tap Rename later");
    EXPECT_EQ(logged("tap")["result"]["ok"], true);
    turnEnd();

    setMode("co-pilot");
    chat("tap " + bob[1]);
    auto request = client->waitForType("approvalRequested", 30s);
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["approval"]["summary"], "tap button “Delete” (row 2) on web-1");
    // The page renames the button while the card waits.
    std::this_thread::sleep_for(2500ms);
    client->send({ { "type", "decide" }, { "decision", { { "id", (*request)["approval"]["id"] }, { "approve", true } } } });
    Json changed = logged("tap");
    EXPECT_EQ(changed["result"]["error"]["code"], "target_changed") << changed.dump();
    EXPECT_NE(changed["result"]["error"]["reason"].get<std::string>().find("button “Undo”"), std::string::npos) << changed.dump();
    EXPECT_EQ(turnEnd(), "chatError");
    setMode("auto-pilot");
    std::string after = tree();
    EXPECT_NE(after.find("nothing yet"), std::string::npos) << after;
    EXPECT_NE(after.find("button \"Undo\""), std::string::npos) << after;
}

TEST_F(WebTools, TypingReplacesTheFieldAndEnterSubmitsWithThePasswordShownNowhere)
{
    WsClient observer(daemon->port());
    ASSERT_TRUE(observer.waitForType("hello"));
    const std::string secret = "hunter2-secret";

    chat("type new@example.com into Email");
    Json typed = logged("typeText");
    EXPECT_EQ(typed["result"]["ok"], true) << typed.dump();
    EXPECT_EQ(typed["summary"], "type “new@example.com” into “Email” on web-1");
    turnEnd();
    std::string text = tree();
    EXPECT_NE(text.find("value=\"new@example.com\""), std::string::npos) << text;
    EXPECT_EQ(text.find("old@example.com"), std::string::npos) << text;

    // Into the password field, under co-pilot: the card and the log show only its length.
    setMode("co-pilot");
    chat("type " + secret + " into Password and submit");
    Json card = approveNext();
    EXPECT_EQ(card["summary"], "type •••• (14 characters) into “Password” and submit on web-1") << card.dump();
    EXPECT_EQ(logged("typeText")["result"]["ok"], true);
    EXPECT_EQ(turnEnd(), "chatDone");
    setMode("auto-pilot");
    EXPECT_NE(tree().find("signed in as new@example.com with 14 characters"), std::string::npos);

    // Everything an observer was sent, and everything the daemon wrote, is free of it.
    std::string seen;
    while (auto message = observer.next(500ms))
        seen += message->dump() + "\n";
    EXPECT_NE(seen.find("14 characters"), std::string::npos);
    EXPECT_EQ(seen.find(secret), std::string::npos) << seen.substr(0, 4000);
    EXPECT_EQ(daemon->stderrText().find(secret), std::string::npos);
}

TEST_F(WebTools, FillsAFormPicksAnOptionPressesEnterAndGoesBack)
{
    // One card clears the whole form, each field named on it.
    setMode("co-pilot");
    chat("fill Email with ops@example.com, Password with s3cret-pass, Plan with Team");
    Json card = approveNext();
    EXPECT_EQ(
        card["summary"], "fill form on web-1: “Email” with “ops@example.com”, “Password” with •••• (11 characters), “Plan” with “Team”")
        << card.dump();
    EXPECT_EQ(logged("fillForm")["result"]["ok"], true);
    EXPECT_EQ(turnEnd(), "chatDone");
    setMode("auto-pilot");
    // Enter in a field submits its form.
    chat("tap Email; press Enter");
    EXPECT_EQ(logged("pressKey")["result"]["ok"], true);
    turnEnd();
    std::string text = tree();
    EXPECT_NE(text.find("signed in as ops@example.com with 11 characters"), std::string::npos) << text;
    EXPECT_NE(text.find("input:team change:team"), std::string::npos) << text;

    // An option is picked by its label, with input and change fired; one the select lacks is named.
    chat("select Free in Plan");
    EXPECT_EQ(logged("selectOption")["result"]["ok"], true);
    turnEnd();
    EXPECT_NE(tree().find("input:team change:team input:free change:free"), std::string::npos);
    chat("select Gold in Plan");
    Json missing = logged("selectOption");
    EXPECT_EQ(missing["result"]["error"]["code"], "option_not_found");
    EXPECT_EQ(missing["result"]["error"]["reason"], "it has “Free”, “Team”");
    EXPECT_EQ(turnEnd(), "chatError");
    // The phones' buttons are refused on the web.
    chat("press home");
    EXPECT_EQ(logged("pressKey")["result"]["error"]["code"], "not_supported_on_web");
    turnEnd();

    // Back to a page kept in the back/forward cache (no load event), then forward again.
    chat("tap Second page; wait for the second page; back");
    Json back = logged("navigateBack");
    EXPECT_EQ(back["result"]["ok"], true) << back.dump();
    EXPECT_EQ(turnEnd(), "chatDone");
    EXPECT_NE(tree().find("input:team change:team input:free change:free"), std::string::npos);
    chat("forward");
    EXPECT_EQ(logged("navigateForward")["result"]["ok"], true);
    turnEnd();
    EXPECT_NE(tree().find("the second page"), std::string::npos);
    chat("forward");
    EXPECT_EQ(logged("navigateForward")["result"]["error"]["code"], "no_history");
    turnEnd();
}

TEST_F(WebTools, AConfirmOpenedByATapIsReportedRefusedAroundAndAnswered)
{
    // The live window polls as the cockpit does.
    auto frame = [&] {
        client->send({ { "type", "captureFrame" }, { "device", "web-1" } });
        auto message = client->waitFor([](const Json& m) { return m["type"] == "frame" && m["frame"]["device"] == "web-1"; });
        return message ? (*message)["frame"]["image"]["base64"].get<std::string>() : std::string();
    };
    std::string before = frame();
    ASSERT_FALSE(before.empty());
    setMode("co-pilot");
    chat("tap Remove all");
    approveNext();
    Json tap = logged("tap");
    EXPECT_EQ(tap["result"]["ok"], true) << tap.dump();
    EXPECT_EQ(tap["result"]["dialog"], (Json { { "type", "confirm" }, { "message", "Remove every row?" } })) << tap.dump();
    EXPECT_EQ(turnEnd(), "chatDone");
    // The operator sees it on the session's live window: its name shows the dialog.
    auto devices = client->waitFor([](const Json& m) {
        return m["type"] == "devices" && m["devices"].size() == 1
            && m["devices"][0]["name"].get<std::string>().ends_with(" · confirm “Remove every row?”");
    });
    EXPECT_TRUE(devices);

    // Frames keep coming, showing the page as it was, and every other tool is refused at once,
    // naming the dialog.
    EXPECT_EQ(frame(), before);
    chat("screenshot; tap Delete");
    Json refused = logged("screenshot");
    EXPECT_EQ(refused["result"]["error"]["code"], "dialog_open");
    EXPECT_EQ(refused["result"]["error"]["message"], "a confirm dialog “Remove every row?” is open on web-1");
    EXPECT_EQ(turnEnd(), "chatError");

    // The answer is held like a tap; the page's script goes on with it.
    chat("accept");
    Json card = approveNext();
    EXPECT_EQ(card["summary"], "accept the dialog on web-1");
    EXPECT_EQ(logged("handleDialog")["result"]["ok"], true);
    EXPECT_EQ(turnEnd(), "chatDone");
    setMode("auto-pilot");
    EXPECT_NE(tree().find("removed all"), std::string::npos);
    chat("tap Remove all; dismiss");
    EXPECT_EQ(logged("handleDialog")["result"]["ok"], true);
    EXPECT_EQ(turnEnd(), "chatDone");
    EXPECT_NE(tree().find("kept all"), std::string::npos);
    chat("dismiss");
    EXPECT_EQ(logged("handleDialog")["result"]["error"]["code"], "no_dialog");
    turnEnd();
}

TEST_F(WebTools, TheSessionFollowsANewTabAndComesBackToItsOpener)
{
    chat("go to " + pages->url("/tabs"));
    EXPECT_EQ(logged("navigate")["result"]["ok"], true);
    turnEnd();
    chat("tap Open second");
    Json opened = logged("tap");
    EXPECT_EQ(opened["result"]["newTab"]["url"], pages->url("/second")) << opened.dump();
    // The result says where the action left the session.
    EXPECT_EQ(opened["result"]["page"], (Json { { "url", pages->url("/second") }, { "title", "second" } })) << opened.dump();
    turnEnd();
    EXPECT_NE(tree().find("the second page"), std::string::npos);
    // Back from a new tab's first page closes it, as a browser's back button does.
    chat("back");
    EXPECT_EQ(logged("navigateBack")["result"]["ok"], true);
    turnEnd();
    EXPECT_NE(tree().find("the opener page"), std::string::npos);
}

} // namespace
