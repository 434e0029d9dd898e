#pragma once

// Ends the daemon once the process that started it is gone, however it died.
//
// PR_SET_PDEATHSIG alone is not enough: the kernel sends it when the *thread* that forked us ends,
// which in a multi-threaded parent (a process launcher thread) can be long before the parent
// process ends. So the death signal here only triggers a check, and the check itself compares
// getppid() with the parent we started under; a poll every 250 ms catches the cases the signal
// misses (the signal already spent on a thread, or a parent that died before prctl).

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <sys/types.h>

namespace vellumcord {

namespace asio = boost::asio;

class ParentWatchdog {
public:
    // `originalParent` is getppid() as read at the very start of main.
    ParentWatchdog(asio::io_context& io, pid_t originalParent, std::function<void()> onParentGone);

    void start();
    void stop();

    bool parentAlive() const;

private:
    void poll();
    void waitForSignal();

    asio::steady_timer m_timer;
    asio::signal_set m_signal;
    pid_t m_originalParent;
    std::function<void()> m_onParentGone;
    bool m_fired = false;
};

} // namespace vellumcord
