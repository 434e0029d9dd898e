#include "services/cockpit_services.hpp"

#include "services/app_info.hpp"
#include "services/deep_link.hpp"
#include "services/desktop_services.hpp"
#include "services/events.hpp"
#include "services/http_service.hpp"
#include "services/notifications.hpp"
#include "services/protect_service.hpp"
#include "services/updater_service.hpp"

namespace vellumcord {

void registerCockpitServices(OperationTable& operations, ServiceContext& context)
{
    // The process launcher serves the shell itself (the daemon): no page operation.
    declareDialogs(operations);
    declareHttp(operations, cockpitHttpOptions());
    declareOpener(operations);
    declareDeepLinks(operations, context.startupDeepLinks);
    declareProcessControl(operations, context.relaunch);
    // Updater.
    declareUpdater(operations, context.updater ? context.updater : makeCockpitUpdater({}), context.events);
    declareAppInfo(operations, context.installerKind);
    declareEvents(operations, context.events);
    // Our own addition: data protection for the stored sign-in records.
    declareProtect(operations, cockpitProtectOptions());
    // Our own: desktop notifications.
    declareNotifications(operations);
    // Our own: whether the page may hand the operator's token to a bridge.
    declareBridgeTrust(operations, context.daemonOwnsPort);
    // Our own: the proof that the page is the operator, for this cockpit's own daemon only.
    declareOperatorProof(operations, context.daemonOwnsPort, context.operatorProof);
}

}
