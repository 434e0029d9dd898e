#include "app/daemon_link.hpp"

#include "daemon/daemon_child.hpp"
#include "daemon/supervisor.hpp"
#include "services/operator_key.hpp"

#include <algorithm>
#include <mutex>

namespace vellumcord {

struct DaemonLink::Child {
    DaemonChild child;
    // The key of the daemon last launched, while it may run; asked from workers.
    mutable std::mutex keyMutex;
    std::unique_ptr<OperatorKey> key;
};

DaemonLink::DaemonLink()
    : m_child(std::make_unique<Child>())
{
}

DaemonLink::~DaemonLink() = default;

void DaemonLink::launch()
{
    auto key = OperatorKey::generate();
    DaemonLaunch launch;
    launch.operatorKey.assign(key->bytes().begin(), key->bytes().end());
    {
        std::lock_guard lock(m_child->keyMutex);
        m_child->key = std::move(key);
    }
    launchDaemon(m_child->child, launch);
    // The launch's copy goes as soon as the daemon has been handed it.
    std::fill(launch.operatorKey.begin(), launch.operatorKey.end(), std::uint8_t { 0 });
}

std::optional<std::string> DaemonLink::operatorProof(std::string_view sessionId, std::string_view challenge) const
{
    std::lock_guard lock(m_child->keyMutex);
    if (!m_child->key)
        return std::nullopt;
    return m_child->key->proof(sessionId, challenge);
}

bool DaemonLink::ownsListeners(std::uint16_t port) const
{
    return daemonOwnsListeners(m_child->child, port);
}

void DaemonLink::stop()
{
    stopDaemon(m_child->child);
    std::lock_guard lock(m_child->keyMutex);
    m_child->key.reset();
}

}
