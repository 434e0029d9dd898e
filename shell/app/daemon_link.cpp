#include "app/daemon_link.hpp"

#include "daemon/daemon_child.hpp"
#include "daemon/supervisor.hpp"

namespace vellumcord {

struct DaemonLink::Child {
    DaemonChild child;
};

DaemonLink::DaemonLink()
    : m_child(std::make_unique<Child>())
{
}

DaemonLink::~DaemonLink() = default;

void DaemonLink::launch()
{
    launchDaemon(m_child->child);
}

bool DaemonLink::ownsListeners(std::uint16_t port) const
{
    return daemonOwnsListeners(m_child->child, port);
}

void DaemonLink::stop()
{
    stopDaemon(m_child->child);
}

}
