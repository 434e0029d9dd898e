#pragma once

#include "ipc/contract.hpp"

namespace vellumcord {

// "event.listen" and "event.unlisten" {event}: the page's listeners, counted per event name so
// that the shell sends only what the page listens to (and keeps what it must not lose).
void declareEvents(OperationTable& operations, EventHub& events);

}
