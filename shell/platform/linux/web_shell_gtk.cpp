// The web-view window shell on GTK 4 + WebKitGTK 6.0.

#include "platform/web_shell.hpp"

#include "app/error_line.hpp"
#include "ipc/url.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <csignal>
#include <memory>
#include <string>

namespace vellumcord {

namespace {

// The page side of the bridge, placed into the shell's own pages only (see the allow list below):
// `window.__VELLUMCORD_SHELL__.invoke(service, op, args)` returns a promise of the value, or
// rejects with the shell's error text.
constexpr char const* bridgeScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vellumcord;
  if (!handler) return;
  let nextId = 1;
  const invoke = (service, op, args) => {
    const id = nextId++;
    return handler.postMessage(JSON.stringify({ id, service, op, args: args ?? {} })).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw new Error(reply.error);
    });
  };
  Object.defineProperty(window, '__VELLUMCORD_SHELL__', {
    value: Object.freeze({ invoke }), enumerable: false, writable: false, configurable: false,
  });
})();)JS";

// The same name is spelled out in the bridge script and in the signal name in createWebView; all
// three must agree.
constexpr char const* messageHandlerName = "vellumcord";

// One instance serves a whole runWebShell call and is the user data of the callbacks that need
// state. A null `window` means not yet activated, and a null `view` makes page calls count as
// foreign. The widget pointers hold no references of their own.
struct ShellState {
    WebShellSetup setup;
    WebShellHooks hooks;
    std::string storageData;
    std::string storageCache;
    GtkApplication* application { nullptr };
    GtkWindow* window { nullptr };
    WebKitWebView* view { nullptr };
};

std::string originOf(std::string_view address)
{
    auto url = parseAbsoluteUrl(address);
    if (!url || !url->hasAuthority)
        return {};
    std::string origin = url->scheme + "://" + url->host;
    if (url->port)
        origin += ":" + *url->port;
    return origin;
}

// Only the shell's own page files (and the blank documents frames start with) may be shown.
bool isOwnPage(std::string_view address)
{
    // These two have no authority and would fail the test below, so they are matched as exact text
    // first.
    if (address == "about:blank" || address == "about:srcdoc")
        return true;
    auto url = parseAbsoluteUrl(address);
    // A port or user information makes the address foreign even when scheme and host match.
    return url && url->hasAuthority && !url->hasUserinfo && !url->port && url->scheme == pageScheme && url->host == pageHost;
}

// Turns a request path into the text used for the page lookup. A "%" without two hex digits after
// it stays as it is, so "/a%20b" becomes "/a b" but "/50%" is unchanged.
std::string percentDecoded(std::string_view path)
{
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // The bound on i + 2 keeps both digits inside the view, which need not be zero-terminated.
        if (path[i] == '%' && i + 2 < path.size() && g_ascii_isxdigit(path[i + 1]) && g_ascii_isxdigit(path[i + 2])) {
            out += static_cast<char>(g_ascii_xdigit_value(path[i + 1]) * 16 + g_ascii_xdigit_value(path[i + 2]));
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

// Looks the path up among the pages in the setup, decompresses the file and hands it to WebKit as
// a stream. Every path through here finishes the request, since a request left open would keep the
// page waiting.
void servePageFile(WebKitURISchemeRequest* request, gpointer data)
{
    auto* state = static_cast<ShellState*>(data);
    auto url = parseAbsoluteUrl(webkit_uri_scheme_request_get_uri(request));
    PageFile const* file = nullptr;
    // `file` stays null for another host, a port or user information, and ends in the same "not
    // found" as an unknown path.
    if (url && url->host == pageHost && !url->port && !url->hasUserinfo) {
        char const* path = webkit_uri_scheme_request_get_path(request);
        file = findPageFile(state->setup.pages, percentDecoded(path && *path ? path : "/"));
    }
    std::optional<std::string> body;
    if (file)
        body = decompressPageFile(*file);
    // A non-null `file` here means the page exists but could not be decompressed, which is worth a
    // line on standard error.
    if (!body) {
        if (file)
            writeCockpitLine("the page file " + std::string(file->path) + " is corrupt");
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }

    // Read the length first; after the move `body` can no longer be asked for it.
    auto const size = static_cast<gint64>(body->size());
    // WebKit may read the stream after this function has returned, so the text moves to the heap
    // and is deleted with the last reference to the bytes.
    auto* owned = new std::string(std::move(*body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference to the bytes.
    g_bytes_unref(bytes);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    std::string_view type = contentTypeFor(file->path);
    // Parameters after the semicolon are cut off. With none, find returns npos and substr keeps
    // the whole type.
    std::string mimeType(type.substr(0, type.find(';')));
    webkit_uri_scheme_response_set_content_type(response, mimeType.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request keeps what it still needs; these drop only the references made here.
    g_object_unref(response);
    g_object_unref(stream);
}

// Applies isOwnPage to navigations, and is the place where links to foreign pages stop. TRUE means
// that WebKit must not decide again.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        char const* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // WebKit may hand over no address; that is refused too, and isOwnPage never sees a null
        // pointer.
        if (address && isOwnPage(address))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // Nothing is downloaded into the shell: a response the view cannot show is dropped.
        if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Decision types not handled above fall through to WebKit's default.
    return FALSE;
}

// Only reports the failure. FALSE lets WebKit go on with its own handling, such as showing its
// error page.
gboolean reportLoadFailure(WebKitWebView*, WebKitLoadEvent, char* address, GError* error, gpointer)
{
    writeCockpitLine(std::string("the page ") + (address ? address : "") + " could not be loaded: " + error->message);
    return FALSE;
}

// Running out of memory is told apart; every other reason shares the second text. The page is not
// reloaded here.
void reportWebProcessEnd(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer)
{
    writeCockpitLine(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web view's process ran out of memory"
                                                                        : "the web view's process ended unexpectedly");
}

// Answers a page's request for a new view with none, in addition to the new-window case in
// decidePolicy.
GtkWidget* refuseNewWindow(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;
}

// Zoom keys are disabled: whatever changes the zoom level (keys, Ctrl+scroll), it goes back to 1.
void pinZoom(WebKitWebView* view, GParamSpec*, gpointer)
{
    // The test is needed because setting the zoom level triggers this handler again; at 1.0 it
    // stops.
    if (webkit_web_view_get_zoom_level(view) != 1.0)
        webkit_web_view_set_zoom_level(view, 1.0);
}

// Keeps Ctrl+scroll from reaching the view, so the zoom does not flicker before pinZoom resets it.
gboolean swallowCtrlScroll(GtkEventControllerScroll* controller, double, double, gpointer)
{
    auto modifiers = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
    return (modifiers & GDK_CONTROL_MASK) ? TRUE : FALSE;
}

// Passes one message from the bridge script to the pageCall hook and lets the hook answer later.
// The answer text must be the JSON reply that the script parses, with `ok` and `value` or `error`.
gboolean receivePageCall(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* state = static_cast<ShellState*>(data);
    std::string message;
    // A message that is not a string is passed on as an empty text, so the hook still gets to
    // answer it.
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        message = text;
        g_free(text);
    }
    // The origin comes from the view's current address, not from anything the message says. Before
    // createWebView has returned, `view` is null and the caller counts as foreign.
    char const* address = state->view ? webkit_web_view_get_uri(state->view) : nullptr;
    std::string const origin = address && isOwnPage(address) ? originOf(address) : std::string("(foreign)");

    JSCContext* context = jsc_value_get_context(value);
    // The context is only borrowed from `value`, and both it and the reply must survive until the
    // hook answers, possibly after this handler has returned.
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    CallOrigin caller { state->setup.window.label, origin };
    // The hook must call this function exactly once, on the main thread. A second call would
    // release the references twice; without a call they leak and the page's promise stays pending.
    state->hooks.pageCall(caller, message, [context, reply](std::string text) {
        JSCValue* answer = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    });
    // Tells WebKit that the reply is taken care of, even if it comes later.
    return TRUE;
}

// Builds the view with its session, message handler, script and settings in place before anything
// is loaded. The result has a floating reference, which the window takes over when activate sets
// the view as its child.
WebKitWebView* createWebView(ShellState& state)
{
    WebKitNetworkSession* session = webkit_network_session_new(state.storageData.c_str(), state.storageCache.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, messageHandlerName, nullptr);
    // The part after "::" limits the signal to messages for this one handler.
    g_signal_connect(content, "script-message-with-reply-received::vellumcord", G_CALLBACK(receivePageCall), &state);
    std::string const ownPages = std::string(pageOrigin) + "/*";
    char const* allowList[] = { ownPages.c_str(), nullptr };
    // Injecting at document start makes the bridge available before the page's own scripts run.
    // Frames inside the page do not get it.
    WebKitUserScript* script = webkit_user_script_new(
        bridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, TRUE);
    // The page is panels of text and a picture every 1500 ms: software rendering serves it, and
    // without the GL compositor the web process needs about a quarter less memory.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The session and the content manager can be given only at construction, hence g_object_new
    // instead of setters afterwards.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "user-content-manager", content, "settings", settings, nullptr));
    // The view now holds its own references to these three objects.
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(session);

    // Connected before the caller loads the start page, so the first navigation already passes
    // through decidePolicy.
    g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(refuseNewWindow), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(reportLoadFailure), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(reportWebProcessEnd), nullptr);
    if (!state.setup.window.zoomKeys) {
        g_signal_connect(view, "notify::zoom-level", G_CALLBACK(pinZoom), nullptr);
        GtkEventController* scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
        // In the capture phase the controller sees the scroll before the web view can turn it into
        // a zoom.
        gtk_event_controller_set_propagation_phase(scroll, GTK_PHASE_CAPTURE);
        g_signal_connect(scroll, "scroll", G_CALLBACK(swallowCtrlScroll), nullptr);
        gtk_widget_add_controller(GTK_WIDGET(view), scroll);
    }
    return view;
}

// The first activation builds the window; a later one only brings the existing window forward, so
// no second view or load is started.
void activate(GApplication*, gpointer data)
{
    auto* state = static_cast<ShellState*>(data);
    if (state->window) {
        gtk_window_present(state->window);
        return;
    }
    auto const& config = state->setup.window;
    state->window = GTK_WINDOW(gtk_application_window_new(state->application));
    gtk_widget_set_name(GTK_WIDGET(state->window), std::string(config.label).c_str());
    gtk_window_set_title(state->window, std::string(config.title).c_str());
    gtk_window_set_default_size(state->window, config.width, config.height);
    gtk_window_set_resizable(state->window, config.resizable);
    gtk_window_set_decorated(state->window, config.decorated);

    // Creating the view connects its handlers, so this has to come before the load below.
    state->view = createWebView(*state);
    // The minimum inner size is the web view's size request; GTK turns it into the window's
    // minimum size hint. No maximum is set.
    gtk_widget_set_size_request(GTK_WIDGET(state->view), config.minWidth, config.minHeight);
    gtk_window_set_child(state->window, GTK_WIDGET(state->view));

    std::string const start = std::string(pageOrigin) + std::string(config.startPage);
    webkit_web_view_load_uri(state->view, start.c_str());
    gtk_window_present(state->window);

    // Runs when the load has been requested and the window presented; the page itself may not have
    // loaded yet.
    if (state->hooks.ready)
        state->hooks.ready();
}

// GApplication emits this after the main loop has ended but before g_application_run returns, so
// the state is still alive for the hook.
void shutdown(GApplication*, gpointer data)
{
    auto* state = static_cast<ShellState*>(data);
    if (state->hooks.exiting)
        state->hooks.exiting();
}

// GLib calls this from the main loop, not inside the signal handler, so ordinary GLib calls are
// allowed. The source is kept because runWebShell removes it by its number, which must still be
// valid then.
gboolean quitOnSignal(gpointer data)
{
    auto* state = static_cast<ShellState*>(data);
    g_application_quit(G_APPLICATION(state->application));
    return G_SOURCE_CONTINUE;
}

// Forwards errors, criticals and warnings as one cockpit line each. Lower levels are dropped by
// claiming them as handled, which also keeps GLib from printing them.
GLogWriterOutput logWriter(GLogLevelFlags level, GLogField const* fields, gsize count, gpointer)
{
    if (!(level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)))
        return G_LOG_WRITER_HANDLED;
    std::string domain;
    std::string message;
    for (gsize i = 0; i < count; ++i) {
        std::string_view key = fields[i].key;
        // A negative length marks a zero-terminated string. Other fields may hold raw bytes
        // without a terminator and must not be read as text.
        if (fields[i].length >= 0)
            continue;
        if (key == "GLIB_DOMAIN")
            domain = static_cast<char const*>(fields[i].value);
        else if (key == "MESSAGE")
            message = static_cast<char const*>(fields[i].value);
    }
    // With domain "Gtk" and message "text" the line is "Gtk: text"; without a domain the prefix
    // and its colon are left out.
    writeCockpitLine((domain.empty() ? std::string() : domain + ": ") + message);
    return G_LOG_WRITER_HANDLED;
}

// Joins the base folder and the identifier with one separator. GLib allocates the result, so it is
// copied and freed here.
std::string storageFolder(char const* base, std::string_view identifier)
{
    char* path = g_build_filename(base, std::string(identifier).c_str(), nullptr);
    std::string out = path;
    g_free(path);
    return out;
}

}

// GLib accepts a writer function once per process, so this must not be called again.
void quietToolkitLogging()
{
    g_log_set_writer_func(logWriter, nullptr, nullptr);
}

// Returns nothing on success, or an error text. Call it before runWebShell, which expects GTK to
// be initialised and uses the same two folders without creating them.
std::optional<std::string> openWindowSystem(WebShellSetup const& setup)
{
    if (!gtk_init_check())
        return std::string("cannot open the display");
    for (auto const& folder : { storageFolder(g_get_user_data_dir(), setup.applicationIdentifier),
             storageFolder(g_get_user_cache_dir(), setup.applicationIdentifier) }) {
        // An existing folder counts as success. The mode applies only to folders created here,
        // giving access to the user alone.
        if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
            return "cannot create the storage folder " + folder + ": " + g_strerror(errno);
    }
    return std::nullopt;
}

// Blocks until the application quits and returns its exit status. The scheme handler, the signals
// and the Unix signal sources all hold a plain pointer to the state, so it lives for the whole
// call at a fixed heap address.
int runWebShell(WebShellSetup const& setup, WebShellHooks hooks)
{
    auto state = std::make_unique<ShellState>();
    state->setup = setup;
    state->hooks = std::move(hooks);
    state->storageData = storageFolder(g_get_user_data_dir(), setup.applicationIdentifier);
    state->storageCache = storageFolder(g_get_user_cache_dir(), setup.applicationIdentifier);

    // createWebView names no context, so its view uses this default one. That is why the scheme
    // registered here serves the page, and why it must be registered before the start page loads.
    WebKitWebContext* context = webkit_web_context_get_default();
    // A single-window console: no back-forward page cache, smallest memory caches.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::string const scheme(pageScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), servePageFile, state.get(), nullptr);
    // A secure context: WebCrypto and local storage work there, and loopback WebSockets
    // (ws://127.0.0.1:7878) are not blocked as mixed content.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    std::string const identifier(setup.applicationIdentifier);
    // Not unique: every launch (a deep link too) is a process of its own with its own window.
    state->application
        = gtk_application_new(g_application_id_is_valid(identifier.c_str()) ? identifier.c_str() : nullptr, G_APPLICATION_NON_UNIQUE);
    // activate creates the window once the application runs; nothing is shown before
    // g_application_run.
    g_signal_connect(state->application, "activate", G_CALLBACK(activate), state.get());
    g_signal_connect(state->application, "shutdown", G_CALLBACK(shutdown), state.get());
    // A closed standard error (the console that started us went away) must not end the cockpit
    // in the middle of forwarding a daemon line; the write fails and the line is lost instead.
    // Spawned children get default signal handling back, so the daemon is unaffected.
    std::signal(SIGPIPE, SIG_IGN);
    // The three signals end the main loop in the ordinary way, so the exiting hook still runs.
    guint const interruptSource = g_unix_signal_add(SIGINT, quitOnSignal, state.get());
    guint const terminateSource = g_unix_signal_add(SIGTERM, quitOnSignal, state.get());
    guint const hangupSource = g_unix_signal_add(SIGHUP, quitOnSignal, state.get());

    // The command line was read before; GApplication sees the program name only, so it never
    // interprets or rejects a deep-link argument.
    char programName[] = "vellumcord-cockpit";
    char* arguments[] = { programName, nullptr };
    int const status = g_application_run(G_APPLICATION(state->application), 1, arguments);

    // These sources point to the state, which is destroyed on return, so they have to go first.
    g_source_remove(interruptSource);
    g_source_remove(terminateSource);
    g_source_remove(hangupSource);
    // Cleared so that a page call arriving this late finds no view instead of a stale pointer.
    state->view = nullptr;
    state->window = nullptr;
    g_object_unref(state->application);
    return status;
}

// Can be called from any thread. When the caller already owns the main context the task runs at
// once, before this function returns; otherwise it is queued for the main loop. Callers must not
// hold a lock that the task needs.
void postToMainThread(std::function<void()> task)
{
    // GLib carries only a pointer, so the task moves to the heap. The destroy function frees it
    // after its single run, or when the queued source is discarded without running.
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
