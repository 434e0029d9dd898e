// The GTK 4 shell's stand-ins for what its GLib and GTK lack (see compat.hpp).

#include "platform/linux/compat.hpp"

#include <cstddef>
#include <memory>
#include <string_view>

namespace vellumcord::gtk::compat {

namespace {

bool startsWith(const char* text, std::string_view prefix)
{
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (text[i] != prefix[i])
            return false;
    }
    return true;
}

// See compat.hpp. An entry of the executable's preinit array: it runs before the initializers of
// every shared library, the C library's own included, so getenv and setenv would not see the
// environment yet; the start-up environment is edited in place, its strings and the array of
// pointers to them being the process's own.
void adoptActivationTokenFirst(int, char**, char** environment)
{
    adoptActivationToken(environment);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const adoptActivationTokenEntry)(int, char**, char**) = adoptActivationTokenFirst;

GAppLaunchContext* launchContext()
{
    GdkDisplay* display = gdk_display_get_default();
    return display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
}

}

void adoptActivationToken(char** environment)
{
    constexpr std::string_view launchersName = "XDG_ACTIVATION_TOKEN=";
    constexpr std::string_view gtksName = "DESKTOP_STARTUP_ID=";
    static_assert(gtksName.size() <= launchersName.size());
    char** token = nullptr;
    bool startupIdGiven = false;
    for (char** entry = environment; entry && *entry; ++entry) {
        if (startsWith(*entry, launchersName))
            token = entry;
        else if (startsWith(*entry, gtksName))
            startupIdGiven = true;
    }
    if (!token)
        return;
    if (!startupIdGiven && (*token)[launchersName.size()] != '\0') {
        // "XDG_ACTIVATION_TOKEN=t" becomes "DESKTOP_STARTUP_ID=t": the same string from its third byte.
        char* renamed = *token + (launchersName.size() - gtksName.size());
        for (std::size_t i = 0; i < gtksName.size(); ++i)
            renamed[i] = gtksName[i];
        *token = renamed;
        return;
    }
    // The launcher's variable goes: the entries after it move up one place.
    for (char** entry = token; *entry; ++entry)
        entry[0] = entry[1];
}

void launchUri(const std::string& uri, platform::DesktopDone done)
{
    GAppLaunchContext* context = launchContext();
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), context, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<platform::DesktopDone> done(static_cast<platform::DesktopDone*>(data));
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) {
                (*done)(Done {});
                return;
            }
            std::string text = error ? error->message : "no application handles the address";
            g_clear_error(&error);
            (*done)(fail(std::move(text)));
        },
        new platform::DesktopDone(std::move(done)));
    if (context)
        g_object_unref(context);
}

void showInFileManager(const std::string& path, platform::DesktopDone done)
{
    GFile* file = g_file_new_for_path(path.c_str());
    char* fileUri = g_file_get_uri(file);
    GFile* parent = g_file_get_parent(file);
    char* folderUri = parent ? g_file_get_uri(parent) : g_strdup(fileUri);
    struct Pending {
        std::string folderUri;
        platform::DesktopDone done;
    };
    auto* pending = new Pending { folderUri, std::move(done) };
    g_free(folderUri);
    if (parent)
        g_object_unref(parent);
    g_object_unref(file);

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        g_free(fileUri);
        launchUri(pending->folderUri, std::move(pending->done));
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
            launchUri(pending->folderUri, std::move(pending->done));
        },
        pending);
    g_free(fileUri);
    g_object_unref(bus);
}

void choosePath(GtkWindow* parent, const platform::PickRequest& request, std::function<void(std::optional<std::string> path)> done)
{
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(request.title.c_str(), parent,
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

}
