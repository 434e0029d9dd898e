#pragma once

#include "ipc/contract.hpp"

#include <string>

namespace vellumcord {

// "app.version", "app.name", "app.identifier", "app.bundle_type" (the installer kind) and
// "app.shell_version", all from the compiled-in configuration except the installer kind and the
// two versions, which are the running version (version/running_version.hpp).
void declareAppInfo(OperationTable& operations, std::string installerKind);

}
