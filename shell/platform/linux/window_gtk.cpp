// The window "main" and the event loop of the GTK 4 + WebKitGTK 6.0 shell.

#include "core/origins.hpp"
#include "core/own_page.hpp"
#include "core/standard_error.hpp"
#include "platform/linux/compat.hpp"
#include "platform/linux/gtk_shell.hpp"

#include <glib-unix.h>
#include <malloc.h>

#include <csignal>
#include <memory>
#include <utility>

namespace vellumcord::gtk {

namespace {

ShellState* runningShell = nullptr;

// Set when the cockpit itself kept GTK from GL (see openWindowSystem): WebKit then says once that
// it draws without hardware acceleration, which it does anyway here, and that line is not news.
bool glKeptOff = false;
constexpr std::string_view glKeptOffNotice = "Disabled hardware acceleration because GTK failed to initialize GL";

// GLVND's list of EGL vendors: pointed at no folder while this process makes its web context.
constexpr const char* eglVendorFolders = "__EGL_VENDOR_LIBRARY_DIRS";
// Set from openWindowSystem until the web context is made.
bool eglVendorsHidden = false;

gboolean reportLoadFailure(WebKitWebView*, WebKitLoadEvent, char* address, GError* error, gpointer)
{
    writeCockpitLine(std::string("the page ") + (address ? address : "") + " could not be loaded: " + error->message);
    return FALSE;
}

void noteNewDocument(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* state = static_cast<ShellState*>(data);
    if (event == WEBKIT_LOAD_COMMITTED && state->hooks.pageReplaced)
        state->hooks.pageReplaced();
}

// The web view's process died: the window would stay blank. Say so and load the page again
// (a new web process starts with it).
void reloadAfterWebProcessEnd(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* state = static_cast<ShellState*>(data);
    writeCockpitLine(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web view's process ran out of memory; reloading the page"
                                                                        : "the web view's process ended unexpectedly; reloading the page");
    if (state->hooks.pageReplaced)
        state->hooks.pageReplaced();
    webkit_web_view_load_uri(view, state->startAddress.c_str());
}

// Every picture of the web view that GTK draws passes through buffers of about the window's size
// (4 MiB at 1240 × 820), allocated and freed again for each frame. Under glibc's sliding thresholds
// such a buffer comes from the top of the heap, which is handed back to the kernel once it is freed
// and faulted in again page by page at the next frame: with a deck of live windows that was a
// third of this process's CPU. Fixed thresholds keep the freed buffers in the heap for the next
// frame; at most 64 MiB of freed memory stays at the top of the heap (the trim threshold).
void keepFrameBuffersInHeap()
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

// Switches on a WebKit feature by its identifier; a WebKit without it is left as it is.
void enableWebKitFeature(WebKitSettings* settings, const char* identifier)
{
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0)
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
}

WebKitWebView* createWebView(ShellState& state)
{
    WebKitNetworkSession* session = webkit_network_session_new(state.storageData.c_str(), state.storageCache.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    installBridge(content, state);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, TRUE);
    // The page is panels of text and a picture every 1500 ms: software rendering serves it, and
    // without the GL compositor the web process needs about a quarter less memory.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // In software, each frame the web view draws is presented as the whole window. The page gives
    // its endless decorative animations (pulsing dots, the spinner) a frame rate of their own
    // (Animation.frameRate), so that they do not keep the window redrawing at the display's rate.
    enableWebKitFeature(settings, "WebAnimationsCustomFrameRate");

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(session);

    enforceNavigationPolicy(view, state.setup.window);
    g_signal_connect(view, "load-failed", G_CALLBACK(reportLoadFailure), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(noteNewDocument), &state);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(reloadAfterWebProcessEnd), &state);
    return view;
}

void activate(GApplication*, gpointer data)
{
    auto* state = static_cast<ShellState*>(data);
    if (state->window) {
        gtk_window_present(state->window);
        return;
    }
    const auto& config = state->setup.window;
    state->window = GTK_WINDOW(gtk_application_window_new(state->application));
    gtk_widget_set_name(GTK_WIDGET(state->window), std::string(config.label).c_str());
    gtk_window_set_title(state->window, std::string(config.title).c_str());
    gtk_window_set_default_size(state->window, config.width, config.height);
    gtk_window_set_resizable(state->window, config.resizable);
    gtk_window_set_decorated(state->window, config.decorated);

    state->view = createWebView(*state);
    // The minimum inner size is the web view's size request; GTK turns it into the window's
    // minimum size hint. No maximum is set.
    gtk_widget_set_size_request(GTK_WIDGET(state->view), config.minWidth, config.minHeight);
    gtk_window_set_child(state->window, GTK_WIDGET(state->view));

    webkit_web_view_load_uri(state->view, state->startAddress.c_str());
    gtk_window_present(state->window);

    if (state->hooks.ready)
        state->hooks.ready();
}

void shutdown(GApplication*, gpointer data)
{
    auto* state = static_cast<ShellState*>(data);
    if (state->hooks.exiting)
        state->hooks.exiting();
}

gboolean quitOnSignal(gpointer data)
{
    auto* state = static_cast<ShellState*>(data);
    g_application_quit(G_APPLICATION(state->application));
    return G_SOURCE_CONTINUE;
}

GLogWriterOutput logWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer)
{
    if (!(level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)))
        return G_LOG_WRITER_HANDLED;
    std::string domain;
    std::string message;
    for (gsize i = 0; i < count; ++i) {
        std::string_view key = fields[i].key;
        if (fields[i].length >= 0)
            continue;
        if (key == "GLIB_DOMAIN")
            domain = static_cast<const char*>(fields[i].value);
        else if (key == "MESSAGE")
            message = static_cast<const char*>(fields[i].value);
    }
    if (glKeptOff && message.starts_with(glKeptOffNotice))
        return G_LOG_WRITER_HANDLED;
    writeCockpitLine((domain.empty() ? std::string() : domain + ": ") + message);
    return G_LOG_WRITER_HANDLED;
}

// "deep-link" with the address: how a second launch hands its address to the running window.
void receiveDeepLink(GSimpleAction*, GVariant* parameter, gpointer data)
{
    auto* state = static_cast<ShellState*>(data);
    if (state->hooks.deepLinks)
        state->hooks.deepLinks({ g_variant_get_string(parameter, nullptr) });
    if (state->window)
        gtk_window_present(state->window);
}

// The application on the session bus. The first cockpit holds the identifier there. A later
// launch whose only argument is a deep link hands it over and ends (nothing is returned); any
// other later launch runs as a cockpit of its own, without the identifier. Without a session bus
// every launch is a cockpit of its own.
GtkApplication* registerApplication(ShellState& state)
{
    const std::string identifier(state.setup.applicationIdentifier);
    const char* id = g_application_id_is_valid(identifier.c_str()) ? identifier.c_str() : nullptr;
    GtkApplication* application = gtk_application_new(id, G_APPLICATION_DEFAULT_FLAGS);
    GSimpleAction* action = g_simple_action_new("deep-link", G_VARIANT_TYPE_STRING);
    g_signal_connect(action, "activate", G_CALLBACK(receiveDeepLink), &state);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
    g_object_unref(action);

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
        writeCockpitLine(std::string("the session bus refused the application identifier: ") + (error ? error->message : "unknown error"));
        g_clear_error(&error);
        g_object_unref(application);
        return gtk_application_new(id, G_APPLICATION_NON_UNIQUE);
    }
    if (!g_application_get_is_remote(G_APPLICATION(application)))
        return application;

    if (!state.setup.startupDeepLinks.empty()) {
        for (const auto& address : state.setup.startupDeepLinks)
            g_action_group_activate_action(G_ACTION_GROUP(application), "deep-link", g_variant_new_string(address.c_str()));
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application)))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        // The process ends right after.
        compat::keepUnrunApplication(application);
        return nullptr;
    }
    // This cockpit runs on its own, beside the one that holds the identifier.
    compat::keepUnrunApplication(application);
    return gtk_application_new(id, G_APPLICATION_NON_UNIQUE);
}

}

ShellState* currentShell()
{
    return runningShell;
}

}

namespace vellumcord {

void quietToolkitLogging()
{
    g_log_set_writer_func(gtk::logWriter, nullptr, nullptr);
}

Status openWindowSystem(const WebShellSetup& setup)
{
    // GTK draws the window with its cairo renderer unless the operator names another in
    // GSK_RENDERER. The window holds one web view whose page WebKit already draws in software;
    // GTK's GL renderer only copies that picture into textures, and without a GPU (Mesa's llvmpipe)
    // those textures and the shader compiler cost the cockpit's process about 110 MiB and
    // delay the first paint. Set before GTK starts, while no thread reads the environment.
    // With the cairo renderer GTK has no use for GL at all, yet opening the display would still
    // load the GL stack to pick a visual (about 0.15 s of the start and 7 MiB): that is skipped
    // too, unless the operator chose a renderer or GTK's debug flags.
    if (!g_getenv("GSK_RENDERER")) {
        g_setenv("GSK_RENDERER", "cairo", TRUE);
        g_setenv("GDK_DEBUG", "gl-disable", FALSE);
    }
    // Also true in a cockpit relaunched by this one, which inherits both variables.
    gtk::glKeptOff = g_strcmp0(g_getenv("GDK_DEBUG"), "gl-disable") == 0;
    // GLVND's vendor list is hidden while runWebShell makes the web context, and it is put in
    // here, before GTK starts threads of its own: adding a variable may move the whole environment
    // to a new block and free the old one, and a thread reading it at that moment (pango's font
    // set-up thread calls getenv) reads freed memory. Taking it away later moves nothing.
    gtk::eglVendorsHidden = gtk::glKeptOff && !g_getenv(gtk::eglVendorFolders) && !g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    if (gtk::eglVendorsHidden)
        g_setenv(gtk::eglVendorFolders, "/nonexistent", TRUE);
    gtk::keepFrameBuffersInHeap();
    if (!gtk_init_check())
        return fail("cannot open the display");
    for (const auto& folder : { gtk::storageFolder(g_get_user_data_dir(), setup.applicationIdentifier),
             gtk::storageFolder(g_get_user_cache_dir(), setup.applicationIdentifier) }) {
        if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
            return fail("cannot create the storage folder " + folder + ": " + g_strerror(errno));
    }
    return Done {};
}

int runWebShell(const WebShellSetup& setup, WebShellHooks hooks)
{
    auto state = std::make_unique<gtk::ShellState>();
    state->setup = setup;
    state->hooks = std::move(hooks);
    state->storageData = gtk::storageFolder(g_get_user_data_dir(), setup.applicationIdentifier);
    state->storageCache = gtk::storageFolder(g_get_user_cache_dir(), setup.applicationIdentifier);
    state->startAddress = std::string(pageOrigin) + std::string(setup.window.startPage);

    // WebKit opens an EGL display in this process when the web context is made, only to learn what
    // the GPU offers its renderer. With GTK kept from GL and the page drawn in software, nothing in
    // this process draws with it, yet Mesa loads its rasterizer and LLVM for it: about 0.12 s of the
    // start and 20 MiB. GLVND is pointed at no vendor while the context is made and the variable is
    // gone again before any process starts: the web process, which draws with its own EGL display,
    // and the daemon never see it. An operator's own vendor list is left alone. The variable was
    // put in by openWindowSystem, while no other thread ran; it is the last one, so taking it
    // away moves no other variable under a thread that reads one.
    WebKitWebContext* context = webkit_web_context_get_default();
    if (std::exchange(gtk::eglVendorsHidden, false))
        g_unsetenv(gtk::eglVendorFolders);
    // A single-window console: no back-forward page cache, smallest memory caches.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    gtk::registerPageScheme(context, *state);

    state->application = gtk::registerApplication(*state);
    if (!state->application)
        return 0;
    g_signal_connect(state->application, "activate", G_CALLBACK(gtk::activate), state.get());
    g_signal_connect(state->application, "shutdown", G_CALLBACK(gtk::shutdown), state.get());
    // A closed standard error (the console that started us went away) must not end the cockpit
    // in the middle of forwarding a daemon line; the write fails and the line is lost instead.
    // Spawned children get default signal handling back, so the daemon is unaffected.
    std::signal(SIGPIPE, SIG_IGN);
    const guint interruptSource = g_unix_signal_add(SIGINT, gtk::quitOnSignal, state.get());
    const guint terminateSource = g_unix_signal_add(SIGTERM, gtk::quitOnSignal, state.get());
    const guint hangupSource = g_unix_signal_add(SIGHUP, gtk::quitOnSignal, state.get());

    gtk::runningShell = state.get();
    // The command line was read before; GApplication sees the program name only, so it never
    // interprets or rejects a deep-link argument.
    char programName[] = "vellumcord-cockpit";
    char* arguments[] = { programName, nullptr };
    const int status = g_application_run(G_APPLICATION(state->application), 1, arguments);
    gtk::runningShell = nullptr;

    g_source_remove(interruptSource);
    g_source_remove(terminateSource);
    g_source_remove(hangupSource);
    state->view = nullptr;
    state->window = nullptr;
    g_object_unref(state->application);
    return status != 0 ? status : state->exitStatus;
}

void postToMainThread(std::function<void()> task)
{
    auto* owned = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}
