// The desktop's services on GIO and GTK 4.8: the default handler of an address, the file manager,
// the native picker (GTK 4.8 has neither GtkUriLauncher nor GtkFileDialog), notifications, quitting.

#include "platform/desktop.hpp"
#include "platform/linux/gtk_shell.hpp"

#include <memory>
#include <thread>

namespace vellumcord::platform {

namespace {

GAppLaunchContext* launchContext()
{
    GdkDisplay* display = gdk_display_get_default();
    return display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
}

void launchDefault(const std::string& uri, DesktopDone done)
{
    GAppLaunchContext* context = launchContext();
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), context, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<DesktopDone> done(static_cast<DesktopDone*>(data));
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) {
                (*done)(Done {});
                return;
            }
            std::string text = error ? error->message : "no application handles the address";
            g_clear_error(&error);
            (*done)(fail(std::move(text)));
        },
        new DesktopDone(std::move(done)));
    if (context)
        g_object_unref(context);
}

}

void openWithDefaultHandler(const std::string& uri, DesktopDone done)
{
    launchDefault(uri, std::move(done));
}

void revealInFileManager(const std::string& path, DesktopDone done)
{
    if (!g_path_is_absolute(path.c_str())) {
        done(fail("the path " + path + " is not absolute"));
        return;
    }
    GFile* file = g_file_new_for_path(path.c_str());
    char* fileUri = g_file_get_uri(file);
    GFile* parent = g_file_get_parent(file);
    char* folderUri = parent ? g_file_get_uri(parent) : g_strdup(fileUri);
    struct Pending {
        std::string folderUri;
        DesktopDone done;
    };
    auto* pending = new Pending { folderUri, std::move(done) };
    g_free(folderUri);
    if (parent)
        g_object_unref(parent);
    g_object_unref(file);

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        g_free(fileUri);
        launchDefault(pending->folderUri, std::move(pending->done));
        delete pending;
        return;
    }
    const char* uris[] = { fileUri, nullptr };
    // No auto-start surprises: a file manager that is not running may be started by the bus; one
    // that is missing answers with an error, and the folder opens instead.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
        g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply) {
                g_variant_unref(reply);
                pending->done(Done {});
                return;
            }
            launchDefault(pending->folderUri, std::move(pending->done));
        },
        pending);
    g_free(fileUri);
    g_object_unref(bus);
}

void pickPath(const PickRequest& request, std::function<void(std::optional<std::string> path)> done)
{
    auto* shell = gtk::currentShell();
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(request.title.c_str(), shell ? shell->window : nullptr,
        request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, request.directory ? "_Select" : "_Open",
        "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    using Done = std::function<void(std::optional<std::string>)>;
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
            auto& done = *static_cast<Done*>(data);
            std::optional<std::string> chosen;
            if (response == GTK_RESPONSE_ACCEPT) {
                if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
                    if (char* path = g_file_get_path(file)) {
                        chosen = path;
                        g_free(path);
                    }
                    g_object_unref(file);
                }
            }
            Done finish = std::move(done);
            // The chooser was kept alive for its answer; it goes now.
            g_object_unref(dialog);
            finish(std::move(chosen));
        }),
        new Done(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void sendNotification(const std::string& id, const std::string& title, const std::string& body)
{
    GApplication* application = g_application_get_default();
    if (!application)
        return;
    // Notification servers activate only a notification with a default action; ours brings the
    // window forward.
    if (!g_action_map_lookup_action(G_ACTION_MAP(application), "present-window")) {
        GSimpleAction* present = g_simple_action_new("present-window", nullptr);
        g_signal_connect(present, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) {
            if (auto* shell = gtk::currentShell(); shell && shell->window)
                gtk_window_present(shell->window);
        }),
            nullptr);
        g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(present));
        g_object_unref(present);
    }
    GNotification* notification = g_notification_new(title.c_str());
    if (!body.empty())
        g_notification_set_body(notification, body.c_str());
    g_notification_set_default_action(notification, "app.present-window");
    g_application_send_notification(application, id.c_str(), notification);
    g_object_unref(notification);
}

void withdrawNotification(const std::string& id)
{
    if (GApplication* application = g_application_get_default())
        g_application_withdraw_notification(application, id.c_str());
}

void quitApplication(int status)
{
    auto* shell = gtk::currentShell();
    if (!shell)
        return;
    shell->exitStatus = status;
    g_application_quit(G_APPLICATION(shell->application));
}

void releaseApplicationId()
{
    auto* shell = gtk::currentShell();
    if (!shell)
        return;
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(shell->application));
    const char* id = g_application_get_application_id(G_APPLICATION(shell->application));
    if (!bus || !id || g_application_get_is_remote(G_APPLICATION(shell->application)))
        return;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
}

namespace {

GDBusConnection* applicationBus(const char** id)
{
    auto* shell = gtk::currentShell();
    if (!shell || !shell->application || g_application_get_is_remote(G_APPLICATION(shell->application)))
        return nullptr;
    *id = g_application_get_application_id(G_APPLICATION(shell->application));
    return *id ? g_application_get_dbus_connection(G_APPLICATION(shell->application)) : nullptr;
}

// The process id of the bus connection that owns `name`; nothing when nobody owns it.
std::optional<int> ownerProcess(GDBusConnection* bus, const char* name)
{
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!owner)
        return std::nullopt;
    const gchar* unique = nullptr;
    g_variant_get(owner, "(&s)", &unique);
    GVariant* pid = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", unique), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_variant_unref(owner);
    if (!pid)
        return std::nullopt;
    guint32 value = 0;
    g_variant_get(pid, "(u)", &value);
    g_variant_unref(pid);
    return static_cast<int>(value);
}

}

Status awaitApplicationIdTakenBy(int pid, const std::function<std::optional<int>()>& ended, std::chrono::milliseconds limit)
{
    using namespace std::chrono;
    const char* id = nullptr;
    GDBusConnection* bus = applicationBus(&id);
    // Without a bus a cockpit that cannot start (a missing library, no display) ends at once.
    const auto deadline = steady_clock::now() + (bus ? limit : std::min<milliseconds>(limit, seconds(3)));
    for (;;) {
        if (auto code = ended())
            return fail("the new cockpit ended with exit code " + std::to_string(*code) + " before it took over");
        if (bus && ownerProcess(bus, id) == pid)
            return Done {};
        if (steady_clock::now() >= deadline) {
            if (!bus)
                return Done {};
            return fail("the new cockpit did not take the application identifier within "
                + std::to_string(duration_cast<seconds>(limit).count()) + " s");
        }
        std::this_thread::sleep_for(milliseconds(100));
    }
}

void reclaimApplicationId()
{
    const char* id = nullptr;
    GDBusConnection* bus = applicationBus(&id);
    if (!bus)
        return;
    // The application's objects are still exported on this connection: owning the name again is
    // all it takes for a later launch to hand its address over to this window.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", id, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
}

}
