#pragma once

#include "assets/page_files.hpp"
#include "core/error.hpp"
#include "core/page_call.hpp"
#include "core/window_config.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

// The web-view window shell: an event loop with one window whose web view shows the compiled-in
// page files on the shell's private origin. One implementation per platform (linux/ here),
// chosen in shell/platform/CMakeLists.txt.

struct WebShellSetup {
    WindowConfig window;
    PageTable pages;
    std::string_view applicationIdentifier; // the per-user storage of the web view lives under it
    // The start-up deep links. When there are some and a cockpit of this identifier already runs
    // on the session bus, they are handed to it and runWebShell returns 0 at once: no window, no
    // "ready", no daemon. Any other launch is a cockpit of its own.
    std::vector<std::string> startupDeepLinks;
};

struct WebShellHooks {
    // The event loop is ready: the window exists and its page has started loading.
    std::function<void()> ready;
    // The final exit event, on the main thread, before the shell's own clean-up.
    std::function<void()> exiting;
    // A call from the top frame of the shell's own page; `reply` must be called (on the main
    // thread) with the reply text.
    std::function<void(const CallOrigin&, std::string_view message, ReplySink reply)> pageCall;
    // A new document replaced the page (a load committed, a reload after the web process died):
    // the listeners the old one announced are gone.
    std::function<void()> pageReplaced;
    // Deep-link addresses handed over by a second launch, on the main thread.
    std::function<void(std::vector<std::string>)> deepLinks;
};

// Keeps the toolkit's own chatter off standard error; its warnings become "[cockpit] " lines.
void quietToolkitLogging();

// Opens the window system and prepares the per-user storage. Fails when the cockpit cannot start
// (no display, no storage folder).
Status openWindowSystem(const WebShellSetup& setup);

// Runs the event loop until the application exits; returns the process's exit status.
int runWebShell(const WebShellSetup& setup, WebShellHooks hooks);

// Runs `task` on the main thread, from any thread.
void postToMainThread(std::function<void()> task);

// Hands an event to the top frame of the shell's own page (dropped when the window shows
// anything else, or before the window exists). Main thread only.
void deliverPageEvent(const std::string& event, const std::string& payloadJson);

}
