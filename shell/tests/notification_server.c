/* Test helper: a stand-in desktop notification server (org.freedesktop.Notifications on the
 * session bus). It writes one line per call to the file it is given, fields separated by tabs:
 *   Notify <id> <summary> <body> <actions, comma-separated>     (newlines in texts written as \n)
 *   CloseNotification <id>
 * and prints "ready" once it holds the name. Usage: notification_server <record file> */
#include <gio/gio.h>
#include <stdio.h>

/* GDBus checks incoming arguments against these types before it calls the handler, so onCall can
   unpack parameters without testing their shape. A signature changed here has to be changed in the
   matching format string in onCall as well. */
static const char introspection[] = "<node><interface name='org.freedesktop.Notifications'>"
                                    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
                                    "<method name='Notify'><arg type='s'/><arg type='u'/><arg type='s'/><arg type='s'/>"
                                    "<arg type='s'/><arg type='as'/><arg type='a{sv}'/><arg type='i'/>"
                                    "<arg type='u' direction='out'/></method>"
                                    "<method name='CloseNotification'><arg type='u'/></method>"
                                    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
                                    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
                                    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
                                    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
                                    "</interface></node>";

/* Points into argv, which lasts as long as the process, and is set before the loop can deliver any
   call. */
static const char* recordPath;
/* Goes up before use, so the first notification gets id 1. Zero is never the first id because in a
   Notify call it means "replaces nothing". */
static guint32 lastId;

/* Takes ownership of line and frees it even when the file can't be opened; the call is then
   answered without a record. Opening and closing per record makes each line visible to a reader at
   once. */
static void record(GString* line)
{
    FILE* out = fopen(recordPath, "a");
    if (out) {
        fprintf(out, "%s\n", line->str);
        fclose(out);
    }
    g_string_free(line, TRUE);
}

/* Writes the separating tab first, then the text. A newline becomes a backslash and an n, so a
   body of two lines still fills one field of one record line. */
static void appendText(GString* line, const char* text)
{
    g_string_append_c(line, '\t');
    for (const char* c = text; *c; ++c) {
        if (*c == '\n')
            g_string_append(line, "\\n");
        else
            g_string_append_c(line, *c);
    }
}

/* Each branch answers its invocation once, and answering hands the invocation back to GDBus. Calls
   arrive one at a time from the main loop, so lastId and the record file need no lock. */
static void onCall(GDBusConnection* connection, const char* sender, const char* path, const char* interface, const char* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    (void)connection, (void)sender, (void)path, (void)interface, (void)data;
    if (g_str_equal(method, "GetCapabilities")) {
        const char* caps[] = { "body", "body-markup", "actions", NULL };
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (g_str_equal(method, "GetServerInformation")) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "vellumcord", "1", "1.2"));
    } else if (g_str_equal(method, "Notify")) {
        const char *app, *icon, *summary, *body;
        guint32 replaces;
        GVariantIter* actions;
        /* The & strings are borrowed from parameters, so they are used only before the reply
           releases the invocation. The actions iterator is allocated and must be freed; the hints
           and the timeout are skipped by the NULLs. */
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, NULL, NULL);
        /* After two new notifications with ids 1 and 2, a call replacing 1 gets 1 back and lastId
           stays 2. */
        guint32 id = replaces ? replaces : ++lastId;
        GString* line = g_string_new("Notify");
        g_string_append_printf(line, "\t%u", id);
        appendText(line, summary);
        appendText(line, body);
        g_string_append_c(line, '\t');
        const char* action;
        gboolean first = TRUE;
        /* The list is flat, so "default", "Open" is written as default,Open. With no actions the
           last field stays empty, but its tab is still there. */
        while (g_variant_iter_next(actions, "&s", &action)) {
            if (!first)
                g_string_append_c(line, ',');
            g_string_append(line, action);
            first = FALSE;
        }
        g_variant_iter_free(actions);
        /* Recorded before the reply, so a caller that has its id can already find the line. */
        record(line);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (g_str_equal(method, "CloseNotification")) {
        guint32 id;
        g_variant_get(parameters, "(u)", &id);
        GString* line = g_string_new("CloseNotification");
        g_string_append_printf(line, "\t%u", id);
        record(line);
        g_dbus_method_invocation_return_value(invocation, NULL);
    }
}

static void onAcquired(GDBusConnection* connection, const char* name, gpointer data)
{
    (void)connection, (void)name, (void)data;
    printf("ready\n");
    /* Standard output to a pipe is buffered in blocks; without the flush a waiting parent would
       not see the line. */
    fflush(stdout);
}

/* Also called when the bus can't be reached at all. Quitting the loop lets main return its failure
   code. */
static void onLost(GDBusConnection* connection, const char* name, gpointer data)
{
    (void)connection, (void)name;
    fprintf(stderr, "notification_server: could not own %s\n", name);
    g_main_loop_quit(data);
}

/* Runs before the name is requested, so the object already answers by the time onAcquired reports
   ready. */
static void onBus(GDBusConnection* connection, const char* name, gpointer data)
{
    (void)name, (void)data;
    static const GDBusInterfaceVTable vtable = { onCall, NULL, NULL, { 0 } };
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, NULL);
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, NULL, NULL, NULL);
    g_dbus_node_info_unref(info);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: notification_server <record file>\n");
        return 2;
    }
    recordPath = argv[1];
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, onBus, onAcquired, onLost, loop, NULL);
    g_main_loop_run(loop);
    /* Only onLost ends the loop, so getting here is a failure; in normal use the process runs
       until it is killed. */
    return 1;
}
