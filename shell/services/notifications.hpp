#pragma once

#include "ipc/contract.hpp"

#include <string>
#include <string_view>

namespace vellumcord {

// `text` with the markup characters written as entities ("&amp;", "&lt;", "&gt;", "&quot;",
// "&apos;"), so a notification server that reads the body as markup shows it as written.
std::string escapeNotificationMarkup(std::string_view text);

// "notification.notify" {id, title, body}: a desktop notification under `id` (a later one with the
// same id replaces it); the body is plain text. Activating it brings the window forward.
// "notification.withdraw" {id}: takes it away again (nothing when there is none).
void declareNotifications(OperationTable& operations);

}
