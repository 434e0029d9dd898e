#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellumcord {

// The shell's hold on the daemon sidecar: the managed `DaemonChild` (registered empty) with the
// set-up step `launchDaemon` and the exit step `stopDaemon`.
class DaemonLink {
public:
    DaemonLink();
    ~DaemonLink();
    DaemonLink(const DaemonLink&) = delete;
    DaemonLink& operator=(const DaemonLink&) = delete;

    // The set-up step, on the main thread at "ready". Never fails. Every launch makes a fresh
    // operator key and hands it to the daemon it starts.
    void launch();
    // Stop and reap, on the final exit event and before a relaunch: kills the daemon's process
    // group, reaps it and ends the forwarding of its output. Safe to call more than once.
    void stop();
    // Whether every listener that could take a connection to 127.0.0.1:`port` belongs to the
    // running daemon; read afresh on each call, from any thread.
    bool ownsListeners(std::uint16_t port) const;
    // The proof of the running daemon's operator key for a connection (see OperatorKey); nothing
    // before the first launch and after stop(). From any thread.
    std::optional<std::string> operatorProof(std::string_view sessionId, std::string_view challenge) const;

private:
    struct Child;
    std::unique_ptr<Child> m_child;
};

}
