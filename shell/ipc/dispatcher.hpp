#pragma once

#include "ipc/contract.hpp"
#include "ipc/grants.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace vellumcord {

class WorkerPool;

// Done when `message` is within both limits (maxCallBytes, maxCallDepth); otherwise the refusal. Looks
// at the bytes only (a linear scan that knows JSON strings), before anything is parsed or copied.
Status checkCallLimits(std::string_view message);

// The page bridge's dispatcher. A call is the JSON text {id, service, op, args}. In this order:
// the size and depth limits, the parse, the grant check (window, origin, operation, address
// scope), the declared operation; only then does the operation run, where it is declared to run.
// Every refusal is an error reply; nothing a page sends can crash the shell.
class Dispatcher {
public:
    Dispatcher(GrantContext grants, const OperationTable& operations, WorkerPool& workers, std::shared_ptr<MainThreadGate> gate);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Called on the main thread.
    void dispatch(const CallOrigin& caller, std::string_view message, ReplySink reply);

    // Asks the operations on threads of their own to stop and joins them. Called at shutdown
    // (after the gate closed, so their late answers are dropped); also done by the destructor.
    void stopOwnThreads();

private:
    struct OwnThread {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void startOwnThread(const Operation& operation, Call call);

    GrantContext m_grants;
    const OperationTable& m_operations;
    WorkerPool& m_workers;
    std::shared_ptr<MainThreadGate> m_gate;
    std::mutex m_threadsMutex;
    std::vector<OwnThread> m_threads;
};

}
