#pragma once

// The desktop's services for the page: the default handler of an address, the file manager, the
// file-or-folder picker, and the end of the application. Main thread only; each completion runs
// later on the main thread.

#include "core/error.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vellumcord::platform {

// Done, or why the desktop could not do it.
using DesktopDone = std::function<void(Status)>;

// Hands `uri` to the desktop's default handler for its scheme.
void openWithDefaultHandler(const std::string& uri, DesktopDone done);

// Shows the file at the absolute `path` selected in the file manager (its D-Bus interface
// org.freedesktop.FileManager1), or, where none answers, opens the folder that holds it.
void revealInFileManager(const std::string& path, DesktopDone done);

struct PickRequest {
    bool directory { false };
    std::string title;
};

// A native picker, modal to the window, for one folder or one file; the chosen path, or nothing
// when cancelled.
void pickPath(const PickRequest& request, std::function<void(std::optional<std::string> path)> done);

// Shows a desktop notification under `id` (replacing an earlier one with the same id) through the
// application's notification service; activating it brings the window forward. `body` goes to the
// server as given.
void sendNotification(const std::string& id, const std::string& title, const std::string& body);

// Takes the notification under `id` away; nothing when there is none.
void withdrawNotification(const std::string& id);

// Ends the event loop; the process then exits with `status`.
void quitApplication(int status);

// Gives up the application identifier on the session bus (before a relaunch), so the new cockpit
// holds it and receives later deep links.
void releaseApplicationId();

// After releaseApplicationId: waits until the process `pid` owns the application identifier on the
// session bus, `ended()` reports that it has ended (with its exit code), or `limit` passes. Done
// when it took the identifier, else the reason. Without a session bus there is no identifier to
// take: the new process counts as started once it is still running after a short while.
Status awaitApplicationIdTakenBy(int pid, const std::function<std::optional<int>()>& ended, std::chrono::milliseconds limit);

// Takes the application identifier back after a relaunch failed, so later deep links reach this
// window again.
void reclaimApplicationId();

}
