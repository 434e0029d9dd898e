#pragma once

// Runs a job on a worker pool and resumes the calling coroutine on the I/O thread with its result.

#include "core/compat.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>

namespace vellumcord {

namespace asio = boost::asio;

// `job` is taken over (moved from). It is passed as an lvalue that lives in the caller's frame: GCC 12
// destroys a lambda temporary handed to a coroutine by value twice (core/compat.hpp).
template<class Job> auto onWorker(asio::io_context& io, asio::thread_pool& pool, Job& job) -> asio::awaitable<decltype(job())>
{
    using Result = decltype(job());
    // The worker hands its result back on the I/O thread, where it wakes this coroutine by
    // cancelling the timer.
    struct State {
        explicit State(asio::io_context& io)
            : done(io, asio::steady_timer::time_point::max())
        {
        }
        asio::steady_timer done;
        std::optional<Result> result;
        std::exception_ptr error;
        bool finished = false;
    };
    auto state = std::make_shared<State>(io);
    asio::io_context* home = &io;
    asio::post(pool, [state, job = std::move(job), home]() mutable {
        std::optional<Result> result;
        std::exception_ptr error;
        try {
            result.emplace(job());
        } catch (...) {
            error = std::current_exception();
        }
        asio::post(*home, [state, result = std::move(result), error]() mutable {
            state->result = std::move(result);
            state->error = error;
            state->finished = true;
            state->done.cancel();
        });
    });
    while (!state->finished) {
        boost::system::error_code ignored;
        co_await state->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::move(*state->result);
}

// A pause on the I/O thread.
asio::awaitable<void> sleepFor(std::chrono::milliseconds duration);

} // namespace vellumcord
