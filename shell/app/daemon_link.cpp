#include "app/daemon_link.hpp"

#include "app/error_line.hpp"
#include "core/worker_pool.hpp"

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

void DaemonLink::launch(WorkerPool& workers)
{
#ifdef VELLUMCORD_SUPERVISOR_BUILT_IN
    launchDaemon(m_child->child, workers);
#else
    (void)workers;
    writeCockpitLine("this build has no daemon supervisor; the daemon is not started");
#endif
}

void DaemonLink::stop()
{
#ifdef VELLUMCORD_SUPERVISOR_BUILT_IN
    stopDaemon(m_child->child);
#endif
}

}
