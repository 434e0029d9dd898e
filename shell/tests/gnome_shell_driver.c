/* Test helper: drives a headless gnome-shell over its session bus (DBUS_SESSION_BUS_ADDRESS), one
 * command a line on standard input, each answered by its lines and then "ok" (or "error <text>"):
 *   windows                 one line a window: <id> <title> <wm-class> <app-id> <focused 0/1> <width> <height>
 *                           (tab-separated), from org.gnome.Shell.Introspect.GetWindows
 *   shot-window <file>      the focused window as PNG, without its frame, through org.gnome.Shell.Screenshot
 *   keys <keysym>...        a press and a release of each keysym (0x… numbers), through a session of
 *                           mutter's remote-desktop interface
 *   chord <keysym>...       the keysyms pressed in order and released in the reverse order (Alt+F4)
 *   overview off            leaves the overview the Shell opens in
 * The Shell answers screenshots and its window list only to callers it trusts, known by their bus
 * names: the driver holds org.gnome.Screenshot and the GNOME portal's name before it says "ready".
 * Usage: gnome_shell_driver */
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

static GDBusConnection* bus;
static char* session;

static GVariant* call(const char* destination, const char* path, const char* interface, const char* method, GVariant* arguments,
    const char* replyType, GError** error)
{
    return g_dbus_connection_call_sync(bus, destination, path, interface, method, arguments, replyType ? G_VARIANT_TYPE(replyType) : NULL,
        G_DBUS_CALL_FLAGS_NONE, 30000, NULL, error);
}

static int own(const char* name)
{
    GError* error = NULL;
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4 /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), "(u)", &error);
    if (!reply) {
        fprintf(stderr, "gnome_shell_driver: cannot hold %s: %s\n", name, error->message);
        return 0;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;
}

/* The first key press of a new remote-desktop session goes nowhere: one harmless press first. */
static int startKeys(void)
{
    GError* error = NULL;
    GVariant* reply = call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
        "CreateSession", NULL, "(o)", &error);
    if (!reply) {
        fprintf(stderr, "gnome_shell_driver: no remote-desktop session: %s\n", error->message);
        return 0;
    }
    g_variant_get(reply, "(o)", &session);
    g_variant_unref(reply);
    reply = call("org.gnome.Mutter.RemoteDesktop", session, "org.gnome.Mutter.RemoteDesktop.Session", "Start", NULL, NULL, &error);
    if (!reply) {
        fprintf(stderr, "gnome_shell_driver: the remote-desktop session did not start: %s\n", error->message);
        return 0;
    }
    g_variant_unref(reply);
    return 1;
}

static int key(guint32 keysym, gboolean pressed, GError** error)
{
    GVariant* reply = call("org.gnome.Mutter.RemoteDesktop", session, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeysym",
        g_variant_new("(ub)", keysym, pressed), NULL, error);
    if (!reply)
        return 0;
    g_variant_unref(reply);
    return 1;
}

static void answer(GError* error)
{
    if (error) {
        printf("error %s\n", error->message);
        g_error_free(error);
    } else {
        printf("ok\n");
    }
    fflush(stdout);
}

static const char* text(GVariant* properties, const char* name)
{
    const char* value = "";
    g_variant_lookup(properties, name, "&s", &value);
    return value;
}

static void windows(void)
{
    GError* error = NULL;
    GVariant* reply
        = call("org.gnome.Shell", "/org/gnome/Shell/Introspect", "org.gnome.Shell.Introspect", "GetWindows", NULL, "(a{ta{sv}})", &error);
    if (reply) {
        GVariantIter* iter;
        guint64 id;
        GVariant* properties;
        g_variant_get(reply, "(a{ta{sv}})", &iter);
        while (g_variant_iter_next(iter, "{t@a{sv}}", &id, &properties)) {
            gboolean focused = FALSE;
            guint32 width = 0, height = 0;
            g_variant_lookup(properties, "has-focus", "b", &focused);
            g_variant_lookup(properties, "width", "u", &width);
            g_variant_lookup(properties, "height", "u", &height);
            printf("%" G_GUINT64_FORMAT "\t%s\t%s\t%s\t%d\t%u\t%u\n", id, text(properties, "title"), text(properties, "wm-class"),
                text(properties, "app-id"), focused ? 1 : 0, width, height);
            g_variant_unref(properties);
        }
        g_variant_iter_free(iter);
        g_variant_unref(reply);
    }
    answer(error);
}

static void shot(const char* method, GVariant* arguments)
{
    GError* error = NULL;
    GVariant* reply = call(
        "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot", method, arguments, "(bs)", &error);
    if (reply) {
        gboolean success = FALSE;
        g_variant_get(reply, "(b&s)", &success, NULL);
        if (!success)
            error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "the Shell took no picture");
        g_variant_unref(reply);
    }
    answer(error);
}

int main(void)
{
    GError* error = NULL;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus) {
        fprintf(stderr, "gnome_shell_driver: no session bus: %s\n", error->message);
        return 1;
    }
    if (!own("org.gnome.Screenshot") || !own("org.freedesktop.impl.portal.desktop.gnome") || !startKeys())
        return 1;
    key(0xffe1, TRUE, NULL);
    key(0xffe1, FALSE, NULL);
    printf("ready\n");
    fflush(stdout);

    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        if (strcmp(line, "windows") == 0) {
            windows();
        } else if (g_str_has_prefix(line, "shot-window ")) {
            shot("ScreenshotWindow", g_variant_new("(bbbs)", FALSE, FALSE, FALSE, line + 12));
        } else if (g_str_has_prefix(line, "keys ")) {
            gchar** keysyms = g_strsplit(line + 5, " ", -1);
            for (gchar** k = keysyms; *k && !error; ++k) {
                guint32 keysym = (guint32)g_ascii_strtoull(*k, NULL, 16);
                if (key(keysym, TRUE, &error) && key(keysym, FALSE, &error))
                    g_usleep(100000);
            }
            g_strfreev(keysyms);
            answer(error);
            error = NULL;
        } else if (g_str_has_prefix(line, "chord ")) {
            gchar** keysyms = g_strsplit(line + 6, " ", -1);
            guint count = g_strv_length(keysyms);
            for (guint i = 0; i < count && !error; ++i)
                key((guint32)g_ascii_strtoull(keysyms[i], NULL, 16), TRUE, &error);
            for (guint i = count; i > 0 && !error; --i)
                key((guint32)g_ascii_strtoull(keysyms[i - 1], NULL, 16), FALSE, &error);
            g_strfreev(keysyms);
            answer(error);
            error = NULL;
        } else if (strcmp(line, "overview off") == 0) {
            GVariant* reply = call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
                g_variant_new("(ssv)", "org.gnome.Shell", "OverviewActive", g_variant_new_boolean(FALSE)), NULL, &error);
            if (reply)
                g_variant_unref(reply);
            answer(error);
            error = NULL;
        } else {
            printf("error unknown command %s\n", line);
            fflush(stdout);
        }
    }
    return 0;
}
