#pragma once

// Where the daemon bends for the compiler and the libraries it builds with today (Debian 12: GCC
// 12.2, Boost 1.74). Each entry says what goes wrong, where the code works around it, and the
// version it waits for: once the build has moved past that version, undo the workaround, build
// both presets and run the tests, then delete the entry.
//
// GCC 12: a braced list that makes a JSON value (an initializer list) inside a coroutine does not
// compile ("array used as initializer"). Coroutines build such values in ordinary functions
// (the command parameters in devices/chromium_session.cpp) or member by member.
// Waits for: a GCC newer than 12.
//
// GCC 12: a lambda temporary passed by value to a coroutine is destroyed twice. onWorker
// (core/worker.hpp) therefore takes its job as an lvalue that lives in the caller's frame.
// Waits for: a GCC newer than 12.
//
// GCC 12: a co_await inside a conditional expression (`c ? co_await f() : x`), or a range-for over a
// braced list inside a coroutine, reads freed memory at run time. Coroutines use if statements and
// indexed loops there (devices/chromium_session.cpp, devices/sim_session.cpp).
// Waits for: a GCC newer than 12.
//
// GCC 12: -Wmismatched-new-delete takes the frame allocator of Asio's coroutines (a class's own
// unsized operator new with its sized operator delete, which is well-formed) for a mismatch; GCC
// bug 109224. The daemon's library is built with -Wno-mismatched-new-delete (daemon/CMakeLists.txt).
// Waits for: a GCC with bug 109224 fixed.
//
// Boost 1.74: boost/asio/awaitable.hpp calls std::exchange without including <utility>, so a file
// whose first include is an Asio coroutine header does not compile. Such headers include this one
// before Asio's (core/worker.hpp). Waits for: a Boost newer than 1.74 whose awaitable.hpp includes
// <utility> itself.
#include <utility>
