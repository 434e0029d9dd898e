#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vellumcord {

// A call from the page as the window system hands it to the shell: who sent it, the bound on its
// size, and where its reply goes. The web view (shell/platform/) and the dispatcher (shell/ipc/) both
// speak these types, so neither needs the other.

// Who is calling: the window's label and the origin of the page in it ("scheme://host[:port]").
struct CallOrigin {
    std::string_view window;
    std::string_view origin;
};

// Receives a reply text {id, ok, value | error}; always called on the main thread.
using ReplySink = std::function<void(std::string)>;

// A page call is refused unread when it is longer than this many bytes or nests arrays and
// objects deeper than this, so that no hostile call can exhaust memory or the stack.
inline constexpr std::size_t maxCallBytes = 1024 * 1024;
inline constexpr std::size_t maxCallDepth = 32;

}
