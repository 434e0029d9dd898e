#include "services/cockpit_services.hpp"

#include "services/app_info.hpp"
#include "services/deep_link.hpp"
#include "services/desktop_services.hpp"
#include "services/events.hpp"

namespace vellumcord {

void registerCockpitServices(OperationTable& operations, ServiceContext& context)
{
    // The process launcher serves the shell itself (the daemon): no page operation.
    declareDialogs(operations);
    // HTTP requests.
    declareOpener(operations);
    declareDeepLinks(operations, context.startupDeepLinks);
    declareProcessControl(operations, context.relaunch);
    // Updater.
    declareAppInfo(operations, context.installerKind);
    declareEvents(operations, context.events);
}

}
