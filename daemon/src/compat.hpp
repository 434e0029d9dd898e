#pragma once

// Where the daemon bends for the compiler and the libraries it builds with today (Debian 12: GCC
// 12.2, Boost 1.74). Each entry says what goes wrong, where the code works around it, and the
// version it waits for: once the build has moved past that version, undo the workaround, build
// with the sanitizers and delete the entry.
//
// GCC 12: a braced list that makes a JSON value (an initializer list) inside a coroutine is
// rejected ("array used as initializer"). Coroutines build such values in ordinary functions
// (chromium_session.cpp's command parameters) or member by member. Waits for: a GCC newer than 12.
//
// GCC 12: a lambda temporary passed by value to a coroutine is destroyed twice. onWorker
// (worker.hpp) therefore takes its job as an lvalue that lives in the caller's frame. Waits for: a
// GCC newer than 12.
//
// GCC 12: -Wmismatched-new-delete takes Asio's recycling allocator for coroutine frames (a
// templated operator new) for a mismatch, GCC bug 109224. The daemon's library is built with
// -Wno-mismatched-new-delete (daemon/CMakeLists.txt). Waits for: a GCC with bug 109224 fixed.
//
// Boost 1.74: boost/asio/awaitable.hpp calls std::exchange without including <utility>, so a file
// whose first include is an Asio coroutine header does not build. Such headers include this one
// first (worker.hpp). Waits for: a Boost newer than 1.74 whose awaitable.hpp includes <utility>.
#include <utility>
