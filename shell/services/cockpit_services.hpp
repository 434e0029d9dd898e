#pragma once

#include "services/service.hpp"

#include <string>
#include <vector>

namespace vellumcord {

// Registers the cockpit's services in their fixed order: process launcher, dialogs, HTTP requests,
// opener, deep links, process control, updater; then the built-in application information and
// events. `startupDeepLinks` is the list the deep-link service read from the command line.
void registerCockpitServices(ServiceRegistry& registry, std::vector<std::string> startupDeepLinks);

}
