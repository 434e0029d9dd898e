#pragma once

// Shared between the files of the GTK 4 + WebKitGTK window shell; nothing outside
// shell/platform/linux/ includes it.

#include "platform/web_shell.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

namespace vellumcord::gtk {

struct ShellState {
    WebShellSetup setup;
    WebShellHooks hooks;
    std::string storageData;
    std::string storageCache;
    std::string startAddress;
    GtkApplication* application { nullptr };
    GtkWindow* window { nullptr };
    WebKitWebView* view { nullptr };
    int exitStatus { 0 };
};

// The one shell of this process, while runWebShell runs (main thread only).
ShellState* currentShell();

// page_scheme_gtk.cpp: serves the compiled-in page files on the private scheme.
void registerPageScheme(WebKitWebContext* context, ShellState& state);

// navigation_policy_gtk.cpp: only the shell's own pages are shown, in one window.
void enforceNavigationPolicy(WebKitWebView* view, const WindowConfig& window);

// bridge_script_gtk.cpp: the bridge object in the top frame of the shell's own pages, the
// page's calls and the shell's events.
void installBridge(WebKitUserContentManager* content, ShellState& state);

// storage_gtk.cpp: the per-user folders of the web view's storage, under the identifier.
std::string storageFolder(const char* base, std::string_view identifier);

}
