// The desktop's services on GIO and GTK: the default handler of an address, the file manager, the
// native picker (the three through compat.hpp, GTK 4.8 having no calls of its own for them),
// notifications, quitting, the application identifier.

#include "platform/desktop.hpp"
#include "platform/linux/compat.hpp"
#include "platform/linux/gtk_shell.hpp"

#include <memory>
#include <thread>

namespace vellumcord::platform {

void openWithDefaultHandler(const std::string& uri, DesktopDone done)
{
    gtk::compat::launchUri(uri, std::move(done));
}

void revealInFileManager(const std::string& path, DesktopDone done)
{
    if (!g_path_is_absolute(path.c_str())) {
        done(fail("the path " + path + " is not absolute"));
        return;
    }
    gtk::compat::showInFileManager(path, std::move(done));
}

void pickPath(const PickRequest& request, std::function<void(std::optional<std::string> path)> done)
{
    auto* shell = gtk::currentShell();
    gtk::compat::choosePath(shell ? shell->window : nullptr, request, std::move(done));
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
