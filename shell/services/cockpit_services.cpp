#include "services/cockpit_services.hpp"

#include "services/app_info.hpp"
#include "services/deep_link.hpp"
#include "services/events.hpp"

namespace vellumcord {

void registerCockpitServices(OperationTable& operations, ServiceContext& context)
{
    // 1. The process launcher serves the shell itself (the daemon): no page operation.
    // 2.–4. Dialogs, HTTP requests, opener.
    // 5. Deep links.
    declareDeepLinks(operations, context.startupDeepLinks);
    // 6.–7. Process control, updater.
    declareAppInfo(operations, context.installerKind);
    declareEvents(operations, context.events);
}

}
