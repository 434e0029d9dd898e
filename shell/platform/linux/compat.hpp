#pragma once

// What the GTK 4 shell does in place of calls its GLib and GTK lack: the oldest desktop it runs on
// is Debian 12's, GLib 2.74 and GTK 4.8. Each entry names the version it waits for; once every
// desktop the cockpit supports has that version, the entry goes and its callers use the library's
// own call. Nothing outside shell/platform/linux/ includes it.

#include "platform/desktop.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace vellumcord::gtk::compat {

// A registered application that never ran (a launch that handed its deep links to the running
// cockpit, or one that runs beside it) is kept until the process ends, not unreferenced: GLib
// 2.74 cannot unregister an application that never ran, and finalizing it only prints a warning.
// Waits for: a GLib that lets such an application go quietly (no upstream report known); then
// this unreferences it.
inline void keepUnrunApplication(GtkApplication* application)
{
    (void)application;
}

// The activation token that a Wayland desktop's launcher hands a program in XDG_ACTIVATION_TOKEN
// (the xdg-activation protocol) is moved to where GTK 4.8 looks for one, DESKTOP_STARTUP_ID, by a
// function of compat_gtk.cpp that the C library runs before any library's initializer: GTK takes
// DESKTOP_STARTUP_ID (and removes it) in an initializer of its own, before main. With it the first
// window comes to the front, and a second launch's GtkApplication sends it with its deep link to
// the running cockpit, whose window then may too (without a token a Wayland compositor leaves a
// window where it is). Neither variable is left for the daemon or the programs the cockpit
// starts: a token is good for one activation.
// Waits for: GTK 4.10, whose initializer takes (and removes) XDG_ACTIVATION_TOKEN itself.
//
// The edit itself, on a null-terminated array of "NAME=value" strings that it may write: the
// token's entry is renamed in place (the name is two bytes shorter), or dropped when the token is
// empty or DESKTOP_STARTUP_ID is given already. It calls nothing, not even the C library.
void adoptActivationToken(char** environment);

// Hands `uri` to GIO's default handler for its scheme, with the display's launch context.
// Waits for: GTK 4.10's GtkUriLauncher (gtk_uri_launcher_launch).
void launchUri(const std::string& uri, platform::DesktopDone done);

// Shows the file at the absolute `path` selected in the file manager (org.freedesktop.FileManager1
// on the session bus), or, where none answers, opens the folder that holds it.
// Waits for: GTK 4.10's GtkFileLauncher (gtk_file_launcher_open_containing_folder).
void showInFileManager(const std::string& path, platform::DesktopDone done);

// The picker for one folder or one file, modal to `parent`: a GtkFileChooserNative, deprecated
// from GTK 4.10 on. The chosen path, or nothing when cancelled.
// Waits for: GTK 4.10's GtkFileDialog (gtk_file_dialog_open, gtk_file_dialog_select_folder).
void choosePath(GtkWindow* parent, const platform::PickRequest& request, std::function<void(std::optional<std::string> path)> done);

}
