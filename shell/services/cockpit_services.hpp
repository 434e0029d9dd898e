#pragma once

#include "ipc/contract.hpp"
#include "services/bridge_trust.hpp"
#include "updater/updater.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumcord {

// What the services need from the rest of the cockpit, filled in by the start-up code.
struct ServiceContext {
    // The list the deep-link service read from the command line.
    std::vector<std::string> startupDeepLinks;
    // How the cockpit was installed: "deb" (the package manager's) or "archive" (per user).
    std::string installerKind;
    EventHub& events;
    // Checks for, downloads and installs updates; when empty, one that refuses to update.
    std::shared_ptr<updater::Updater> updater;
    // Stops the daemon, gives up the application identifier and starts the new cockpit; fails
    // with the reason when it could not.
    std::function<Status()> relaunch;
    // Whether every listener on a loopback port is the daemon this cockpit started.
    DaemonOwnsPort daemonOwnsPort;
    // The proof of the running daemon's operator key for a connection.
    OperatorProver operatorProof;
};

// Declares the cockpit's operations, service by service in their fixed order: process launcher
// (no page operations), dialogs, HTTP requests, opener, deep links, process control, updater;
// then application information and events; then our own notifications, the bridge's trust and
// the operator's proof.
void registerCockpitServices(OperationTable& operations, ServiceContext& context);

}
