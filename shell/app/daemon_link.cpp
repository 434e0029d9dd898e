#include "app/daemon_link.hpp"

#include "core/standard_error.hpp"

#if defined(VELLUMCORD_HAS_SUPERVISOR) && __has_include("daemon/daemon_child.hpp")
#include "daemon/daemon_child.hpp"
#include "daemon/supervisor.hpp"
#define VELLUMCORD_SUPERVISOR_BUILT_IN 1
#endif

namespace vellumcord {

#ifdef VELLUMCORD_SUPERVISOR_BUILT_IN
struct DaemonLink::Child {
    DaemonChild child;
};
#else
struct DaemonLink::Child { };
#endif

DaemonLink::DaemonLink()
    : m_child(std::make_unique<Child>())
{
}

DaemonLink::~DaemonLink() = default;

void DaemonLink::launch()
{
#ifdef VELLUMCORD_SUPERVISOR_BUILT_IN
    launchDaemon(m_child->child);
#else
    writeCockpitLine("this build has no daemon supervisor; the daemon is not started");
#endif
}

bool DaemonLink::ownsListeners([[maybe_unused]] std::uint16_t port) const
{
#ifdef VELLUMCORD_SUPERVISOR_BUILT_IN
    return daemonOwnsListeners(m_child->child, port);
#else
    return false;
#endif
}

void DaemonLink::stop()
{
#ifdef VELLUMCORD_SUPERVISOR_BUILT_IN
    stopDaemon(m_child->child);
#endif
}

}
