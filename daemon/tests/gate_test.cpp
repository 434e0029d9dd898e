/*
 * Drives a ClearanceGate on an asio loop against in-memory sessions and checks which actions are
 * held, how they are decided, what runs and what is logged. start() spawns runCall, which awaits
 * clear() and goes on to perform() only if the outcome is cleared; the gate reports to a Recorder
 * while the fake sessions write what ran into a shared journal. Coroutines advance only while
 * runUntil or settle drives the loop on the test's own thread, so a test can decide, withdraw or
 * switch modes between steps without locks. The last two suites need neither gate nor loop: they
 * check how a session is picked from a hint, the session last used and the command.
 */
#include "core/compat.hpp"

#include "agent/command_table.hpp"
#include "agent/gate.hpp"
#include "agent/tools.hpp"
#include "core/worker.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vellumcord;
using namespace std::chrono_literals;

namespace {

// What the gate told the operators, in order.
struct Recorder final : GateListener {
    void clearanceRequested(const ApprovalRequest& request) override
    {
        events.push_back("requested " + request.summary);
        requests.push_back(request);
    }
    void clearanceSettled(const std::string& requestId) override
    {
        events.push_back("settled");
        settled.push_back(requestId);
    }
    void actionLogged(const LogEntry& entry) override
    {
        events.push_back("logged " + entry.summary);
        logged.push_back(entry);
    }
    // Not recorded, so tests that compare the whole event list do not depend on device changes.
    void devicesChanged() override { }

    // Keeps the order across the different callbacks, which the typed lists below cannot show.
    std::vector<std::string> events;
    std::vector<ApprovalRequest> requests;
    std::vector<std::string> settled;
    std::vector<LogEntry> logged;
};

// A session whose taps take a while and are written down as they start and end.
class FakeSession final : public DeviceSession {
public:
    // The third DeviceInfo value is the id up to its first dash, so "android-1" gives "android";
    // an id without a dash is used whole. The journal is kept by reference and must outlive every
    // use of the session.
    FakeSession(std::string id, std::vector<std::string>& journal, std::chrono::milliseconds tapTime)
        : DeviceSession(DeviceInfo { id, "Fake " + id, id.substr(0, id.find('-')), false, { 400, 800 }, 2 })
        , m_journal(journal)
        , m_tapTime(tapTime)
    {
    }
    asio::awaitable<EncodedImage> captureFrame() override { co_return EncodedImage { "jpeg", "" }; }
    asio::awaitable<ActionOutcome> navigate(const std::string&) override { co_return ack(); }
    // Finds any target and echoes its label as the element's name, so a test can tap whatever
    // label it likes.
    asio::awaitable<Resolution> resolve(const Aim& aim) override
    {
        co_return Resolution { AimedElement { "e1", "button", aim.target, {}, false }, {} };
    }
    asio::awaitable<ActionOutcome> tap(const Aimed& element) override
    {
        // Used again after the sleep, so the caller has to keep the element alive until the tap
        // has finished.
        const std::string& target = element.aim.target;
        // The sleep between the two entries lets other coroutines run. If two taps overlapped,
        // both "starts" entries would stand before the first "ends".
        m_journal.push_back(m_info.id + " " + target + " starts");
        co_await sleepFor(m_tapTime);
        m_journal.push_back(m_info.id + " " + target + " ends");
        co_return ack();
    }
    asio::awaitable<ActionOutcome> typeText(const Typing&) override { co_return ack(); }
    asio::awaitable<ActionOutcome> pressKey(const std::string&, const std::vector<std::string>&) override { co_return ack(); }
    asio::awaitable<ActionOutcome> selectOption(const Aimed&, const std::vector<std::string>&) override { co_return ack(); }
    asio::awaitable<ActionOutcome> hover(const Aimed&) override { co_return ack(); }
    asio::awaitable<ActionOutcome> navigateHistory(HistoryStep) override { co_return ack(); }
    asio::awaitable<ActionOutcome> handleDialog(bool, const std::optional<std::string>&) override { co_return ack(); }
    asio::awaitable<ActionOutcome> scroll(const std::string&) override { co_return ack(); }
    asio::awaitable<ActionOutcome> screenshot() override
    {
        // Written down without any sleep, so its place in the journal shows whether it waited for
        // the taps queued before it.
        m_journal.push_back(m_info.id + " screenshot");
        co_return ActionOutcome { ActionResult::imageUnchanged(), {} };
    }
    asio::awaitable<ActionOutcome> tree() override { co_return ack(); }
    asio::awaitable<ActionOutcome> layout() override { co_return ack(); }
    asio::awaitable<ActionOutcome> tokens() override { co_return ack(); }
    asio::awaitable<ActionOutcome> compare() override { co_return ack(); }
    asio::awaitable<ActionOutcome> waitFor(const Waiting&) override { co_return ack(); }
    // Evaluates nothing: the answer is 2 whatever the expression, which suits the "1 + 1" the test
    // sends.
    asio::awaitable<ActionOutcome> evaluateInPage(const std::string& expression) override
    {
        m_journal.push_back(m_info.id + " evaluate " + expression);
        co_return ActionOutcome { ActionResult::other("evaluation", "evaluation", Json { { "value", 2 } }), {} };
    }
    asio::awaitable<ActionOutcome> uploadFiles(const Aimed& target, const UploadCheck& check) override
    {
        // The session learns which files it may use only by calling the check, at the moment of
        // the upload. A refusal becomes a failed result that carries the check's own reason.
        auto files = check();
        if (!files)
            co_return ActionOutcome { ActionResult::failure({ "upload_refused", "the files are not the project's", files.error() }), {} };
        // Only the file name is written down, because the folder differs from one test process to
        // the next.
        for (const auto& file : *files)
            m_journal.push_back(m_info.id + " upload " + file.filename().string() + " through " + target.aim.target);
        co_return ack();
    }
    void close() override { }

private:
    static ActionOutcome ack() { return { ActionResult::ack(), {} }; }
    std::vector<std::string>& m_journal;
    std::chrono::milliseconds m_tapTime;
};

// Satisfies the gate's constructor; the gate tests add their sessions to the deck directly and
// boot nothing.
class NoDrivers final : public DeviceDrivers {
public:
    asio::awaitable<Started> bootWeb(const std::string&, const std::string&) override { co_return Started {}; }
    asio::awaitable<Started> attachPhone(const std::string&, const std::string&, bool) override { co_return Started {}; }
};

// One action as an agent runs it through the gate: cleared, then performed when it may run.
struct Call {
    std::string requestId; // as the card showed it
    // Empty until clear() has returned.
    std::optional<ClearanceOutcome> clearance;
    // Stays empty when the action was not cleared, which is how a test tells "never performed"
    // from "performed and failed".
    std::optional<ActionOutcome> action;
    // Set last, so once it is true the other fields are final.
    bool done = false;
    // Run when the card is up, before the wait (an operator who decides at once).
    std::function<void(const std::string& requestId)> whenShown;
};

// Takes its arguments by value: an awaitable starts only when it is awaited, so a reference could
// outlive the string it was made from.
asio::awaitable<void> noteShown(std::shared_ptr<Call> call, std::string requestId)
{
    // Stored before the hook runs, so the hook and the test see the same id.
    call->requestId = requestId;
    if (call->whenShown)
        call->whenShown(requestId);
    // With no co_await in the body, this statement is what makes the function a coroutine.
    co_return;
}

// Everything but the gate is passed by value, because the coroutine goes on long after start() has
// returned. The gate must outlive the call.
asio::awaitable<void> runCall(
    ClearanceGate& gate, Command command, std::string deviceId, WhenNoOperator whenNoOperator, std::shared_ptr<Call> call)
{
    // Built once and given to both the ask and perform(), so the card and the log row carry the
    // same text.
    std::string summary = agentSummary("tester", command, deviceId);
    ClearanceAsk ask;
    ask.action = { std::string(specOf(command.kind).action), deviceId };
    ask.summary = summary;
    ask.whenNoOperator = whenNoOperator;
    // Captures the shared pointer by value, so the record stays alive for as long as the gate can
    // still call back.
    ask.onHeld = [call](const std::string& requestId) { return noteShown(call, requestId); };
    // Suspends here for as long as the action is held. When it is refused, runCall just finishes;
    // a row for the refusal can only come from the gate itself.
    call->clearance = co_await gate.clear(ask);
    if (call->clearance->cleared())
        call->action = co_await gate.perform(command, deviceId, summary, call->clearance->gated());
    call->done = true;
}

// Goes through commandFromArguments instead of filling in a Command by hand, so the tests also
// depend on the real tool names and argument shapes. The same holds for the three helpers below.
Command tap(const std::string& target)
{
    return commandFromArguments("tap", Json { { "target", target } }).value();
}

Command screenshot()
{
    return commandFromArguments("screenshot", Json::object()).value();
}

Command evaluate(const std::string& expression)
{
    return commandFromArguments("evaluate", Json { { "expression", expression } }).value();
}

// The target is fixed to "Attach", the label that the upload's journal entry ends with.
Command upload(const std::string& path)
{
    return commandFromArguments("upload_file", Json { { "target", "Attach" }, { "paths", Json::array({ path }) } }).value();
}

class Gate : public ::testing::Test {
protected:
    void SetUp() override { makeGate(kDefaultClearanceTimeout); }

    // Adds both sessions each time it is called, so a test that wants another timeout has to drop
    // the old gate and close the old sessions first. android-1 goes in after web-1.
    void makeGate(std::chrono::milliseconds timeout)
    {
        gate = std::make_unique<ClearanceGate>(io, deck, drivers, listener, timeout);
        deck.add(std::make_shared<FakeSession>("web-1", journal, 30ms));
        deck.add(std::make_shared<FakeSession>("android-1", journal, 30ms));
    }

    std::shared_ptr<Call> start(Command command, std::string deviceId, WhenNoOperator whenNoOperator = WhenNoOperator::Wait)
    {
        auto call = std::make_shared<Call>();
        // Only queues the coroutine; nothing of it runs until the loop is driven. asio::detached
        // discards an exception that escapes, so such a call never becomes done and shows up as a
        // failed runUntil.
        asio::co_spawn(io, runCall(*gate, std::move(command), std::move(deviceId), whenNoOperator, call), asio::detached);
        return call;
    }

    // Runs the daemon's loop until `done` holds or five seconds pass.
    bool runUntil(const std::function<bool()>& done)
    {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // run_for leaves the context stopped once it runs out of work, and a stopped context
            // returns from the next run at once; restart() clears that. The short slices let
            // `done` be checked often.
            io.restart();
            io.run_for(5ms);
        }
        // Asked once more, so a condition that came true in the last slice still counts.
        return done();
    }

    // Lets whatever can run without a decision run (a tap takes 30 ms).
    void settle()
    {
        io.restart();
        io.run_for(100ms);
    }

    // Meant for failed results: the lookup on a const JSON value needs the "error" key to be
    // there. A missing code gives "".
    static std::string errorCode(const LogEntry& entry) { return entry.result.value["error"].value("code", ""); }

    asio::io_context io;
    DeckState deck;
    NoDrivers drivers;
    Recorder listener;
    std::vector<std::string> journal;
    // Declared last and so destroyed first, while the loop, deck, drivers and listener it was
    // built with still exist.
    std::unique_ptr<ClearanceGate> gate;
};

TEST_F(Gate, AnApprovedActionRunsOnceAndIsLoggedGated)
{
    deck.setMode(ControlMode::CoPilot);
    auto call = start(tap("Add item"), "web-1");
    ASSERT_TRUE(runUntil([&] { return !listener.requests.empty(); }));
    // A reference into the recorder's vector, valid only because this test causes no second
    // request.
    const ApprovalRequest& request = listener.requests.front();
    EXPECT_EQ(request.id, call->requestId);
    EXPECT_EQ(request.action.type, "tap");
    EXPECT_EQ(request.action.device, "web-1");
    EXPECT_EQ(request.summary, "tester · tap “Add item” on web-1");
    EXPECT_EQ(gate->pendingRequests().size(), 1u);
    EXPECT_TRUE(journal.empty()) << "nothing runs before the decision";

    // The text given with an approval is dropped: the clearance below has no reason.
    gate->decide(request.id, true, std::string("ignored on an approval"));
    ASSERT_TRUE(runUntil([&] { return call->done; }));
    EXPECT_EQ(call->clearance->verdict, ClearanceVerdict::Approved);
    EXPECT_FALSE(call->clearance->reason.has_value());
    EXPECT_EQ(journal, (std::vector<std::string> { "web-1 Add item starts", "web-1 Add item ends" }));
    // The card is settled as soon as the decision is taken; the log row follows once the tap has
    // ended.
    EXPECT_EQ(listener.events,
        (std::vector<std::string> { "requested tester · tap “Add item” on web-1", "settled", "logged tester · tap “Add item” on web-1" }));
    ASSERT_EQ(listener.logged.size(), 1u);
    EXPECT_TRUE(listener.logged[0].gated);
    EXPECT_TRUE(listener.logged[0].result.ok());
    // The fake tap sleeps 30 ms, so a smaller figure would mean the action was not timed through
    // to its end.
    EXPECT_GE(listener.logged[0].durationMs, 30);
    EXPECT_EQ(listener.settled, (std::vector<std::string> { request.id }));
    EXPECT_EQ(std::vector<std::string>(gate->recentlySettled().begin(), gate->recentlySettled().end()), listener.settled);
    EXPECT_TRUE(gate->pendingRequests().empty());

    // A second decision for the same request changes nothing.
    gate->decide(request.id, false, std::string("too late"));
    // Gives a wrongly started second run time to show: its tap would need 30 ms of the 100 ms
    // allowed here.
    settle();
    EXPECT_EQ(listener.logged.size(), 1u);
}

TEST_F(Gate, ADeniedActionIsNotPerformedAndIsLoggedWithTheOperatorsReason)
{
    // Manual holds even a screenshot, which co-pilot lets through in a later test.
    deck.setMode(ControlMode::Manual);
    auto call = start(screenshot(), "web-1");
    ASSERT_TRUE(runUntil([&] { return !call->requestId.empty(); }));
    gate->decide(call->requestId, false, std::string("denied in cockpit"));
    ASSERT_TRUE(runUntil([&] { return call->done; }));
    EXPECT_EQ(call->clearance->verdict, ClearanceVerdict::Denied);
    EXPECT_EQ(call->clearance->reason, "denied in cockpit");
    EXPECT_TRUE(call->clearance->gated());
    EXPECT_FALSE(call->action.has_value());
    EXPECT_TRUE(journal.empty());
    ASSERT_EQ(listener.logged.size(), 1u);
    EXPECT_TRUE(listener.logged[0].gated);
    // The operator's words go from decide() through the clearance into the logged error, next to a
    // fixed code and message.
    EXPECT_EQ(listener.logged[0].result.value["error"],
        Json::parse(R"({"code":"denied","message":"the operator denied this action","reason":"denied in cockpit"})"));
    EXPECT_EQ(listener.settled, (std::vector<std::string> { call->requestId }));
}

TEST_F(Gate, TheModeDecidesWhatIsHeld)
{
    // A screenshot passes under co-pilot and a tap passes under auto-pilot. Neither puts up a
    // card, so the request list is still empty at the end, yet an action that was never held is
    // logged all the same, as not gated.
    deck.setMode(ControlMode::CoPilot);
    auto observing = start(screenshot(), "web-1");
    ASSERT_TRUE(runUntil([&] { return observing->done; }));
    EXPECT_EQ(observing->clearance->verdict, ClearanceVerdict::NotHeld);
    EXPECT_FALSE(observing->clearance->gated());
    ASSERT_EQ(listener.logged.size(), 1u);
    EXPECT_FALSE(listener.logged[0].gated);

    deck.setMode(ControlMode::AutoPilot);
    auto mutating = start(tap("Add item"), "web-1");
    ASSERT_TRUE(runUntil([&] { return mutating->done; }));
    EXPECT_EQ(mutating->clearance->verdict, ClearanceVerdict::NotHeld);
    EXPECT_TRUE(listener.requests.empty());
}

TEST_F(Gate, SwitchingToAutoPilotReleasesEveryWaitingAction)
{
    deck.setMode(ControlMode::Manual);
    auto first = start(tap("One"), "web-1");
    // A screenshot, which waits only because the mode is manual.
    auto second = start(screenshot(), "android-1");
    ASSERT_TRUE(runUntil([&] { return listener.requests.size() == 2; }));
    // Asked for under co-pilot, the screenshot would not be held at all, but one that already
    // waits stays waiting: the count is still 2.
    gate->modeChanged(ControlMode::CoPilot); // only auto-pilot releases
    settle();
    EXPECT_EQ(gate->pendingCount(), 2u);

    // The deck's mode governs requests still to come; modeChanged tells the gate to look again at
    // those already waiting.
    deck.setMode(ControlMode::AutoPilot);
    gate->modeChanged(ControlMode::AutoPilot);
    ASSERT_TRUE(runUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(first->clearance->verdict, ClearanceVerdict::Approved);
    EXPECT_EQ(second->clearance->verdict, ClearanceVerdict::Approved);
    EXPECT_EQ(listener.settled.size(), 2u);
    EXPECT_EQ(listener.logged.size(), 2u);
}

TEST_F(Gate, CodeToRunWaitsForTheOperatorEvenUnderAutoPilot)
{
    deck.setMode(ControlMode::AutoPilot);
    auto code = start(evaluate("1 + 1"), "web-1");
    auto tapped = start(tap("One"), "android-1");
    // Waiting for both halves matters: with the tap done and one request recorded, that request
    // must be the evaluation's.
    ASSERT_TRUE(runUntil([&] { return listener.requests.size() == 1 && tapped->done; }));
    EXPECT_EQ(listener.requests[0].summary, "tester · evaluate “1 + 1” on web-1");
    EXPECT_EQ(tapped->clearance->verdict, ClearanceVerdict::NotHeld);

    // Switching to auto-pilot again releases what it holds back, never code to run.
    deck.setMode(ControlMode::Manual);
    auto held = start(tap("Two"), "android-1");
    ASSERT_TRUE(runUntil([&] { return listener.requests.size() == 2; }));
    deck.setMode(ControlMode::AutoPilot);
    gate->modeChanged(ControlMode::AutoPilot);
    ASSERT_TRUE(runUntil([&] { return held->done; }));
    // Lets a wrongly released evaluation run before the checks below; only the tap may have left
    // the queue, so one request remains.
    settle();
    EXPECT_FALSE(code->done);
    EXPECT_EQ(gate->pendingCount(), 1u);

    gate->decide(code->requestId, true, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return code->done; }));
    EXPECT_EQ(code->clearance->verdict, ClearanceVerdict::Approved);
    // The 2 is the fake session's fixed answer; the journal entry below proves that the expression
    // reached it.
    EXPECT_EQ(code->action->result.value["evaluation"]["value"], 2);
    EXPECT_NE(std::find(journal.begin(), journal.end(), "web-1 evaluate 1 + 1"), journal.end());
    EXPECT_TRUE(listener.logged.back().gated);
}

TEST_F(Gate, UploadsGoOnlyWithTheOperatorsScopeAndOnlyItsFiles)
{
    deck.setMode(ControlMode::AutoPilot);
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folders.
    auto folder = std::filesystem::temp_directory_path() / ("vellumcord-gate-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "project");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // upload looks at it.
    std::ofstream(folder / "project" / "logo.png") << "png";
    std::ofstream(folder / "secret.txt") << "secret";

    // No scope has been set yet. Auto-pilot clears the action, so the refusal arrives as the
    // action's result and not as a denied clearance. Its message differs from the one FakeSession
    // gives, so it did not come from there.
    auto unscoped = start(upload((folder / "project" / "logo.png").string()), "web-1");
    ASSERT_TRUE(runUntil([&] { return unscoped->done; }));
    EXPECT_EQ(unscoped->action->result.value["error"],
        Json::parse(
            R"({"code":"upload_refused","message":"no project scope","reason":"the operator's cockpit has not said which files and folders the project links"})"));

    std::optional<ProjectScope> scope = ProjectScope { { (folder / "project").string() } };
    // The lambda reads the local scope by reference whenever the gate asks, so the variable has to
    // live until the last upload is done.
    gate->setProjectScope([&] { return scope; });
    // This file exists, so it is refused for where it lies and not for being missing.
    auto outside = start(upload((folder / "secret.txt").string()), "web-1");
    auto inside = start(upload((folder / "project" / "logo.png").string()), "web-1");
    ASSERT_TRUE(runUntil([&] { return outside->done && inside->done; }));
    EXPECT_EQ(outside->action->result.value["error"]["reason"],
        "“" + (folder / "secret.txt").string() + "” is outside the project's linked files and folders");
    EXPECT_TRUE(inside->action->result.ok());
    EXPECT_NE(std::find(journal.begin(), journal.end(), "web-1 upload logo.png through Attach"), journal.end());
    std::filesystem::remove_all(folder);
}

TEST_F(Gate, ADecisionMadeWhileTheCardGoesUpIsKept)
{
    deck.setMode(ControlMode::CoPilot);
    auto call = std::make_shared<Call>();
    // Decides from inside the onHeld callback, before clear() has begun to wait. A gate that
    // listened for decisions only afterwards would lose this one, and the call would hang until
    // its timeout. The two journal entries are the tap's start and end.
    call->whenShown = [&](const std::string& requestId) { gate->decide(requestId, true, std::nullopt); };
    asio::co_spawn(io, runCall(*gate, tap("Add item"), "web-1", WhenNoOperator::Wait, call), asio::detached);
    ASSERT_TRUE(runUntil([&] { return call->done; }));
    EXPECT_EQ(call->clearance->verdict, ClearanceVerdict::Approved);
    EXPECT_EQ(journal.size(), 2u);
}

TEST_F(Gate, NobodyDecidingInTimeDeniesTheAction)
{
    // The reason picks its unit by length: 600 s for the default, 60 ms for the short timeout
    // below.
    EXPECT_EQ(timeoutReason(kDefaultClearanceTimeout), "no decision within 600 s");
    // Order matters: the old gate goes first, then the sessions, because makeGate adds web-1 and
    // android-1 again.
    gate.reset();
    deck.closeAll();
    makeGate(60ms);
    auto started = std::chrono::steady_clock::now();
    // No mode is set here or in several tests below; they rely on a new deck's starting mode
    // holding a tap.
    auto call = start(tap("Add item"), "web-1");
    ASSERT_TRUE(runUntil([&] { return call->done; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 60ms);
    EXPECT_EQ(call->clearance->verdict, ClearanceVerdict::TimedOut);
    EXPECT_EQ(call->clearance->reason, "no decision within 60 ms");
    EXPECT_FALSE(call->clearance->cleared());
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(listener.settled, (std::vector<std::string> { call->requestId }));
    ASSERT_EQ(listener.logged.size(), 1u);
    // A timeout has its own verdict but is logged under the same code as a denial, so in the log
    // only the reason tells them apart.
    EXPECT_EQ(errorCode(listener.logged[0]), "denied");
    EXPECT_EQ(listener.logged[0].result.value["error"]["reason"], "no decision within 60 ms");
    // The operator's late decision finds nothing.
    gate->decide(call->requestId, true, std::nullopt);
    settle();
    EXPECT_TRUE(journal.empty());
}

TEST_F(Gate, AWithdrawnRequestLeavesTheCardsAndIsLoggedCancelled)
{
    auto call = start(tap("Add item"), "web-1");
    ASSERT_TRUE(runUntil([&] { return !call->requestId.empty(); }));
    // withdraw() answers true only for a request that still waits, so an unknown id and a repeated
    // call both give false.
    EXPECT_FALSE(gate->withdraw("no-such-request"));
    EXPECT_TRUE(gate->withdraw(call->requestId));
    EXPECT_FALSE(gate->withdraw(call->requestId)) << "withdrawn once";
    // The loop has not run since the withdrawal, so the waiting coroutine has not resumed yet. The
    // first outcome must stick: the verdict stays Cancelled.
    gate->decide(call->requestId, true, std::nullopt); // too late: already withdrawn
    ASSERT_TRUE(runUntil([&] { return call->done; }));
    EXPECT_EQ(call->clearance->verdict, ClearanceVerdict::Cancelled);
    EXPECT_FALSE(call->action.has_value());
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(listener.settled, (std::vector<std::string> { call->requestId }));
    ASSERT_EQ(listener.logged.size(), 1u);
    // Gated because a card was shown, though nobody decided on it.
    EXPECT_TRUE(listener.logged[0].gated);
    EXPECT_FALSE(listener.logged[0].result.ok());
    EXPECT_EQ(errorCode(listener.logged[0]), "cancelled");
    EXPECT_TRUE(gate->pendingRequests().empty());
}

TEST_F(Gate, WithoutAnOperatorAToolCallFailsAtOnceAndTheScriptedAgentWaits)
{
    bool present = false;
    // The gate asks through this function, so changing the local flag is all it takes for an
    // operator to come or go.
    gate->setOperatorPresent([&] { return present; });

    auto toolCall = start(tap("Add item"), "web-1", WhenNoOperator::Fail);
    ASSERT_TRUE(runUntil([&] { return toolCall->done; }));
    EXPECT_EQ(toolCall->clearance->verdict, ClearanceVerdict::NoOperator);
    // Not gated, as the request failed before any card went up.
    EXPECT_FALSE(toolCall->clearance->gated());
    EXPECT_TRUE(listener.events.empty()) << "no card, no log row";

    // What the mode does not hold runs whether or not anyone watches.
    auto observing = start(screenshot(), "web-1", WhenNoOperator::Fail);
    ASSERT_TRUE(runUntil([&] { return observing->done; }));
    EXPECT_EQ(observing->clearance->verdict, ClearanceVerdict::NotHeld);

    // The same tap under Wait puts up its card with nobody there.
    auto scripted = start(tap("Add item"), "web-1", WhenNoOperator::Wait);
    ASSERT_TRUE(runUntil([&] { return !scripted->requestId.empty(); }));
    // Nothing notifies the gate; the card is found through pendingRequests(), as it would be by
    // someone who connects later.
    present = true; // an operator connects and sees the card
    ASSERT_EQ(gate->pendingRequests().size(), 1u);
    gate->decide(gate->pendingRequests()[0].id, true, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return scripted->done; }));
    EXPECT_EQ(scripted->clearance->verdict, ClearanceVerdict::Approved);
}

TEST_F(Gate, RequestsWaitSideBySideAndAreDecidedInAnyOrder)
{
    auto first = start(tap("First"), "web-1");
    auto second = start(tap("Second"), "android-1");
    ASSERT_TRUE(runUntil([&] { return listener.requests.size() == 2; }));
    auto pending = gate->pendingRequests();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].id, first->requestId) << "oldest first";
    EXPECT_EQ(pending[1].id, second->requestId);

    // Decides the newer request first; the older one must neither move nor block it.
    gate->decide(second->requestId, true, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return second->done; }));
    EXPECT_FALSE(first->done);
    ASSERT_EQ(gate->pendingRequests().size(), 1u);
    EXPECT_EQ(gate->pendingRequests()[0].id, first->requestId);

    gate->decide(first->requestId, false, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return first->done; }));
    EXPECT_EQ(first->clearance->verdict, ClearanceVerdict::Denied);
    // Only the approved tap left traces; the denied one never started.
    EXPECT_EQ(journal, (std::vector<std::string> { "android-1 Second starts", "android-1 Second ends" }));
}

TEST_F(Gate, ActionsOnOneDeviceRunOneAtATimeInOrderAndDevicesRunSideBySide)
{
    deck.setMode(ControlMode::AutoPilot);
    auto a = start(tap("A"), "web-1");
    auto b = start(tap("B"), "web-1");
    auto c = start(tap("C"), "android-1");
    // Queued last on web-1. It needs no time itself, so it would overtake the taps if the device
    // did not keep its order.
    auto d = start(screenshot(), "web-1");
    ASSERT_TRUE(runUntil([&] { return a->done && b->done && c->done && d->done; }));
    // The position of an event in the journal; one that is absent gives the journal's size, past
    // every real position.
    auto at = [&](const std::string& event) { return std::find(journal.begin(), journal.end(), event) - journal.begin(); };
    EXPECT_LT(at("web-1 A ends"), at("web-1 B starts"));
    EXPECT_LT(at("web-1 B ends"), at("web-1 screenshot"));
    // A and C both start near 0 ms and end near 30 ms, so C's start falls before A's end. Had C
    // waited for web-1, it would have started after it.
    EXPECT_LT(at("android-1 C starts"), at("web-1 A ends")) << "another device does not wait";
    ASSERT_EQ(listener.logged.size(), 4u);
}

TEST_F(Gate, AnActionWhoseSessionEndedWhileItWaitedFails)
{
    auto call = start(tap("Add item"), "web-1");
    ASSERT_TRUE(runUntil([&] { return !call->requestId.empty(); }));
    // The session goes while the card is still up. The approval still clears the action, so the
    // failure comes from perform(), as a result with the code device_gone.
    deck.remove("web-1");
    gate->decide(call->requestId, true, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return call->done; }));
    ASSERT_TRUE(call->action.has_value());
    EXPECT_FALSE(call->action->result.ok());
    ASSERT_EQ(listener.logged.size(), 1u);
    EXPECT_EQ(errorCode(listener.logged[0]), "device_gone");
    EXPECT_TRUE(journal.empty());
}

TEST_F(Gate, ShuttingDownDeniesWhatWaits)
{
    auto call = start(tap("Add item"), "web-1");
    ASSERT_TRUE(runUntil([&] { return !call->requestId.empty(); }));
    // Gives every waiting request the same reason, with the verdict of an ordinary denial.
    gate->denyAllPending("the daemon is shutting down");
    ASSERT_TRUE(runUntil([&] { return call->done; }));
    EXPECT_EQ(call->clearance->verdict, ClearanceVerdict::Denied);
    EXPECT_EQ(call->clearance->reason, "the daemon is shutting down");
}

// Each agent passes the session it used last; one agent's choice never moves another's.
TEST(SessionUsedLast, IsTheCallersOwn)
{
    std::vector<std::string> journal;
    DeckState deck;
    // The order counts: web-2 is added last and is the one picked when nothing else decides.
    for (auto id : { "web-1", "android-1", "web-2" })
        deck.add(std::make_shared<FakeSession>(id, journal, 0ms));
    struct Case {
        const char* hint;
        const char* lastUsed;
        const char* resolved; // "" for none
    };
    // With no hint the last used session wins, and an unknown one such as ios-9 falls back to
    // web-2. A platform hint such as "web" gives its newest session even when android-1 was used
    // last, and a full id beats the last used one. A hint that matches nothing gives no session
    // instead of a fallback: "web-3" does not settle for another web session.
    for (const Case& c : { Case { "", "web-1", "web-1" }, Case { "", "android-1", "android-1" }, Case { "", "", "web-2" },
             Case { "", "ios-9", "web-2" }, Case { "web", "android-1", "web-2" }, Case { "android-1", "web-1", "android-1" },
             Case { "ios", "web-1", "" }, Case { "web-3", "web-1", "" } }) {
        auto session = deck.resolve(c.hint, c.lastUsed);
        EXPECT_EQ(session ? session->info().id : std::string(), c.resolved) << "hint '" << c.hint << "', last used '" << c.lastUsed << "'";
    }
}

// Every agent picks the session a command works on the same way; what it says when there is none
// is its own.
TEST(TargetDevice, FindsTheSessionOrSaysWhyNot)
{
    std::vector<std::string> journal;
    DeckState deck;
    auto command = [](const char* tool, const char* arguments) { return commandFromArguments(tool, Json::parse(arguments)).value(); };
    auto none = targetDevice(deck, command("tap", R"({"target":"OK"})"), "");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().kind, TargetMiss::Kind::NoSessions);
    // Naming a device changes the answer on the same empty deck: NoMatch instead of NoSessions.
    auto nothingToDetach = targetDevice(deck, command("detach", R"({"device":"web-1"})"), "");
    ASSERT_FALSE(nothingToDetach.has_value());
    EXPECT_EQ(nothingToDetach.error().kind, TargetMiss::Kind::NoMatch);

    // Commands that start a session need none to exist: they get the id the new session would
    // take, here number 1 of its platform.
    EXPECT_EQ(targetDevice(deck, command("boot_web", R"({"url":"demo"})"), ""), "web-1");
    EXPECT_EQ(targetDevice(deck, command("attach_ios", "{}"), ""), "ios-1");
    for (auto id : { "web-1", "android-1" })
        deck.add(std::make_shared<FakeSession>(id, journal, 0ms));
    EXPECT_EQ(targetDevice(deck, command("tap", R"({"target":"OK"})"), "web-1"), "web-1");
    // With no last used session the newest is taken, and android-1 was added after web-1.
    EXPECT_EQ(targetDevice(deck, command("tap", R"({"target":"OK"})"), ""), "android-1");
    EXPECT_EQ(targetDevice(deck, command("detach", R"({"device":"android"})"), "web-1"), "android-1");
    // A web session's command goes to a web session when none is named, whichever was used last.
    EXPECT_EQ(targetDevice(deck, command("navigate", R"({"url":"demo"})"), "android-1"), "web-1");

    auto unknown = targetDevice(deck, command("screenshot", R"({"device":"ios-7"})"), "web-1");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind, TargetMiss::Kind::NoMatch);
    EXPECT_EQ(unknown.error().selector, "ios-7");
    // A device named outright is not swapped for a fitting one: navigate on android-1 is an error,
    // although web-1 is there to take it.
    auto notWeb = targetDevice(deck, command("navigate", R"({"url":"demo","device":"android-1"})"), "");
    ASSERT_FALSE(notWeb.has_value());
    EXPECT_EQ(notWeb.error().kind, TargetMiss::Kind::NotWeb);
    EXPECT_EQ(notWeb.error().deviceId, "android-1");
    EXPECT_EQ(notWeb.error().platform, "android");
}

} // namespace
