#include "device.hpp"
#include "worker.hpp"

#include <boost/asio/this_coro.hpp>

namespace vellumcord {

ActionResult sessionGone(const std::string& deviceId)
{
    return ActionResult::failure({ "device_gone", "session " + deviceId + " has ended", std::nullopt });
}

asio::awaitable<void> sleepFor(std::chrono::milliseconds duration)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

} // namespace vellumcord
