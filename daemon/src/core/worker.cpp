#include "core/worker.hpp"

#include <boost/asio/this_coro.hpp>

namespace vellumcord {

asio::awaitable<void> sleepFor(std::chrono::milliseconds duration)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

} // namespace vellumcord
