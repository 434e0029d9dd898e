#pragma once

#include "platform/process.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vellumcord {

// The running daemon as the cockpit holds it.
struct DaemonHandle {
    // Shared with the launcher's waiter thread, which reaches the child through its own reference.
    std::shared_ptr<platform::ChildProcess> process;
    // The write end of the daemon's standard input. The cockpit never writes to it; it stays open
    // while the handle lives, so the daemon does not see end of input, and closes with the handle.
    platform::FileDescriptor input;
};

// The one piece of state the shell's own code shares between threads: an optional handle of the
// running daemon, under a lock held only for the store and the take. Filled once by
// launchDaemon, emptied by stopDaemon; a daemon that ends on its own leaves its handle here.
class DaemonChild {
public:
    DaemonChild() = default;
    DaemonChild(DaemonChild const&) = delete;
    DaemonChild& operator=(DaemonChild const&) = delete;

    void store(DaemonHandle handle)
    {
        std::lock_guard lock(m_mutex);
        m_handle = std::move(handle);
    }

    std::optional<DaemonHandle> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_handle, std::nullopt);
    }

    bool holdsHandle() const
    {
        std::lock_guard lock(m_mutex);
        return m_handle.has_value();
    }

private:
    mutable std::mutex m_mutex;
    std::optional<DaemonHandle> m_handle;
};

}
