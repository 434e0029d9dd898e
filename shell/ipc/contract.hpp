#pragma once

// The service contract between the page and the shell.
//
// Every operation the page can call is declared once, as an `Operation`: its service and name,
// where it runs (`RunsOn`), the address scope its "url" argument must match, and its body. The
// body receives a `Call`: the arguments (already size- and depth-limited, granted and in scope)
// and a `Completion` that it settles once, now or later, from any thread. The answer reaches the
// page on the main thread; after shutdown it is dropped, never run off the main thread.
//
// Adding a service (for example "http", "protect", "updater", "notification"):
//   1. Write the native logic as a plain class with its own unit tests (no page, no GTK).
//   2. Add a file shell/services/<name>.cpp with a `declare<Name>(OperationTable&, ...)` that
//      declares its operations, and call it from registerCockpitServices
//      (shell/services/cockpit_services.cpp). Pick `RunsOn::MainThread` for anything that touches
//      the window system (through shell/platform/), `RunsOn::Worker` for short work, and
//      `RunsOn::OwnThread` for long transfers (they get a stop token, requested at shutdown:
//      watch it and settle the call). Read the arguments with the readers of
//      shell/services/arguments.hpp and hand a refusal to the completion (`fail(error)`); a body
//      never throws for a bad argument.
//   3. Add one row per operation to the grant table (shell/ipc/grants.hpp), with the same scope.
//      A test ties the two lists together both ways (ipc_contract_test.cpp).
//   4. Shell-to-page events: `EventHub::emit` from any thread; the page listens with
//      `listen(event, handler)` from ui/shell/bridge.ts.
//   5. Add the page wrapper in ui/shell/<name>.ts calling `invoke('<service>', '<op>', args)` with
//      literal names: the contract test reads those calls and checks each one is granted and
//      declared.

#include "core/error.hpp"
#include "ipc/grants.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

// Runs a function on the main thread (the thread of the window system's event loop).
using MainThreadPost = std::function<void(std::function<void()>)>;

// Where an operation's body runs.
enum class RunsOn {
    MainThread, // anything that touches the window system: the picker, the opener, exit
    Worker,     // short work on the shared worker pool
    OwnThread,  // long transfers: a thread of its own with a stop token, joined at shutdown
};

// Hands work to the main thread until shutdown. After `close()` (called on the main thread when
// the event loop ends) new work is dropped, and work posted earlier but not yet run is dropped
// too, so nothing posted late ever runs after the window system has gone.
class MainThreadGate : public std::enable_shared_from_this<MainThreadGate> {
public:
    static std::shared_ptr<MainThreadGate> create(MainThreadPost post);

    // From any thread.
    void post(std::function<void()> task);
    // On the main thread.
    void close();
    bool isOpen() const;

private:
    explicit MainThreadGate(MainThreadPost post);

    MainThreadPost m_post;
    std::atomic<bool> m_open { true };
};

// The one answer to one page call. Copies share the call: the first `succeed` or `fail` settles
// it, later ones are ignored. If every copy is dropped unsettled, the page gets an error instead
// of waiting for ever.
class Completion {
public:
    Completion(nlohmann::json id, std::string operation, ReplySink reply, std::shared_ptr<MainThreadGate> gate);

    void succeed(nlohmann::json value = nullptr) const;
    void fail(std::string error) const;
    // The page reads an error's message alone.
    void fail(const Error& error) const { fail(error.message); }
    bool settled() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// One call of an operation, as its body sees it.
struct Call {
    nlohmann::json args;
    Completion complete;
    std::stop_token stop; // requested at shutdown; only RunsOn::OwnThread calls get a real one
};

struct Operation {
    std::string_view service;
    std::string_view name;
    RunsOn runsOn;
    AddressScope scope;
    std::function<void(Call)> run;
};

// The declared operations. Declaring the same service and name twice is a programming error.
class OperationTable {
public:
    void declare(Operation operation);
    const Operation* find(std::string_view service, std::string_view name) const;
    std::span<const Operation> all() const { return m_operations; }

private:
    std::vector<Operation> m_operations;
};

// What the shell does with an event for the page: the text of the page-side delivery call,
// run in the top frame of the shell's own page (the platform drops it for any other page).
using PageEventSink = std::function<void(const std::string& event, const std::string& payloadJson)>;

// Whether an event raised while the page has no listener for it is kept for the first listener
// (deep-link addresses: a sign-in must not be lost while the page starts) or dropped. At most
// `keptEventLimit` are kept per event; beyond that the oldest goes, so whatever floods the event
// before the page listens cannot grow the shell without bound.
enum class Unheard {
    Drop,
    KeepForFirstListener,
};

inline constexpr std::size_t keptEventLimit = 32;

// Events from the shell to the page. The page announces its listeners with the "event" service's
// "listen" and "unlisten" operations; `emit` from any thread reaches the page on the main thread.
class EventHub {
public:
    explicit EventHub(std::shared_ptr<MainThreadGate> gate);

    // The platform's delivery into the page; set once before the event loop runs.
    void setSink(PageEventSink sink);

    // From any thread.
    void emit(std::string event, nlohmann::json payload, Unheard unheard = Unheard::Drop);

    // On the main thread: the page's own bookkeeping of listeners, one count per event name.
    void listen(const std::string& event);
    void unlisten(const std::string& event);
    // On the main thread: a new document replaced the page; its listeners are gone.
    void forgetListeners();

    std::size_t listenerCount(const std::string& event) const;

private:
    void deliver(const std::string& event, const nlohmann::json& payload);

    std::shared_ptr<MainThreadGate> m_gate;
    PageEventSink m_sink;
    // Main thread only.
    std::map<std::string, std::size_t, std::less<>> m_listeners;
    std::map<std::string, std::vector<nlohmann::json>, std::less<>> m_kept;
};

}
