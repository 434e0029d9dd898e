#include "core/watchdog.hpp"

#include <chrono>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace vellumcord {

ParentWatchdog::ParentWatchdog(asio::io_context& io, pid_t originalParent, std::function<void()> onParentGone)
    : m_timer(io)
    , m_signal(io, SIGUSR2)
    , m_originalParent(originalParent)
    , m_onParentGone(std::move(onParentGone))
{
}

bool ParentWatchdog::parentAlive() const
{
    // Once the parent is gone we are re-parented (to init or a subreaper), so getppid() changes.
    return ::getppid() == m_originalParent;
}

void ParentWatchdog::start()
{
    ::prctl(PR_SET_PDEATHSIG, SIGUSR2);
    waitForSignal();
    poll();
}

void ParentWatchdog::stop()
{
    m_timer.cancel();
    boost::system::error_code ignored;
    m_signal.cancel(ignored);
}

void ParentWatchdog::waitForSignal()
{
    m_signal.async_wait([this](const boost::system::error_code& error, int) {
        if (error || m_fired)
            return;
        if (!parentAlive()) {
            m_fired = true;
            m_onParentGone();
            return;
        }
        waitForSignal(); // Only a thread of the parent ended.
    });
}

void ParentWatchdog::poll()
{
    if (!parentAlive()) {
        if (!m_fired) {
            m_fired = true;
            m_onParentGone();
        }
        return;
    }
    m_timer.expires_after(std::chrono::milliseconds(250));
    m_timer.async_wait([this](const boost::system::error_code& error) {
        if (!error && !m_fired)
            poll();
    });
}

} // namespace vellumcord
