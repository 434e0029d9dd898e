#pragma once

#include "platform/process.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace vellumcord {

// The running daemon as the cockpit holds it. Move-only; a handle that is dropped without
// stopDaemon stops the daemon the same way, so no thread or process is ever left behind.
struct DaemonHandle {
    DaemonHandle() = default;
    DaemonHandle(DaemonHandle&&) noexcept = default;
    DaemonHandle& operator=(DaemonHandle&& other) noexcept
    {
        if (this != &other) {
            stop();
            process = std::move(other.process);
            input = std::move(other.input);
            stopReading = std::move(other.stopReading);
            forwarding = std::move(other.forwarding);
        }
        return *this;
    }
    DaemonHandle(const DaemonHandle&) = delete;
    DaemonHandle& operator=(const DaemonHandle&) = delete;
    ~DaemonHandle() { stop(); }

    // Kills the daemon's process group, closes its input, reaps it, ends the readers of its pipes
    // and waits for forwardDaemonOutput to finish. Returns once nothing of the daemon is left.
    void stop();

    // Shared with the launcher's waiter thread, which reaches the child through its own reference.
    // The daemon leads a process group of its own, killed as a whole.
    std::shared_ptr<platform::ChildProcess> process;
    // The write end of the daemon's standard input. The cockpit never writes to it; it stays open
    // while the handle lives, so the daemon does not see end of input, and closes with the handle.
    platform::OwnedHandle input;
    // Ends the launcher's readers even while something the daemon started still holds its pipes.
    std::shared_ptr<platform::StopSignal> stopReading;
    // forwardDaemonOutput, on a thread of its own.
    std::thread forwarding;
};

// The one piece of state the shell's own code shares between threads: an optional handle of the
// running daemon, under a lock held only for the store and the take. Filled once by
// launchDaemon, emptied by stopDaemon; a daemon that ends on its own leaves its handle here.
class DaemonChild {
public:
    DaemonChild() = default;
    DaemonChild(const DaemonChild&) = delete;
    DaemonChild& operator=(const DaemonChild&) = delete;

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

    // The daemon's process while a handle is held (it may have ended since).
    std::shared_ptr<platform::ChildProcess> process() const
    {
        std::lock_guard lock(m_mutex);
        return m_handle ? m_handle->process : nullptr;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<DaemonHandle> m_handle;
};

}
