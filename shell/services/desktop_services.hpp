#pragma once

#include "ipc/contract.hpp"

#include <functional>
#include <optional>
#include <string>

namespace vellumcord {

// "dialog.open" {directory, title}: the native picker for one folder or one file; the chosen path,
// or null when cancelled.
void declareDialogs(OperationTable& operations);

// "opener.open_url" {url} ("mailto:", "tel:", "http://", "https://" only: the grant's scope) and
// "opener.reveal_item_in_dir" {path}.
void declareOpener(OperationTable& operations);

// "process.exit" {code} and "process.restart". `relaunch` stops the daemon, gives up the
// application identifier and starts the new cockpit; done on success (this cockpit then ends),
// else the reason.
void declareProcessControl(OperationTable& operations, std::function<Status()> relaunch);

}
