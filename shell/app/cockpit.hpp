#pragma once

#include "assets/page_files.hpp"

namespace vellumcord {

// Exit status when the application cannot be built (no display, no web view, no storage).
inline constexpr int buildFailureExitCode = 101;

// The whole life of the cockpit process: register the services, build the application, run the
// event loop (window "main" and the daemon at "ready"), stop the daemon on exit, clean up.
int runCockpit(int argc, char** argv, PageTable pages);

}
