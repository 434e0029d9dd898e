#pragma once

#include "ipc/grants.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace vellumcord {

class ServiceRegistry;
class WorkerPool;

// Runs a function on the main thread (the thread of the window system's event loop).
using MainThreadPost = std::function<void(std::function<void()>)>;

// Receives the reply text {id, ok, value | error}; always called on the main thread.
using ReplySink = std::function<void(std::string)>;

// The page bridge's dispatcher. A call is the JSON text {id, service, op, args}. The grant set is
// checked before any work; an allowed operation runs on the worker pool and its reply reaches
// `reply` through `postToMain`. A malformed or refused call is answered at once.
class Dispatcher {
public:
    Dispatcher(GrantContext grants, ServiceRegistry& services, WorkerPool& workers, MainThreadPost postToMain);

    // Called on the main thread.
    void dispatch(CallOrigin const& caller, std::string_view message, ReplySink reply);

private:
    GrantContext m_grants;
    ServiceRegistry& m_services;
    WorkerPool& m_workers;
    MainThreadPost m_postToMain;
};

}
