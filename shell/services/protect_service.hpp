#pragma once

#include "ipc/contract.hpp"
#include "platform/data_protection.hpp"

namespace vellumcord {

// Data protection for the page's stored records (our own addition to the grant set):
//   "protect.protect" {text} → a "v1:" value; "protect.unprotect" {value} → the text.
// Both run on the worker pool: the first call finds the key through D-Bus or the key file.
void declareProtect(OperationTable& operations, platform::ProtectOptions options);

// The cockpit's options: keys kept under the application identifier, the key file under the
// user's XDG data folder.
platform::ProtectOptions cockpitProtectOptions();

}
