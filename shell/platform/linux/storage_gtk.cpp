// The web view's per-user storage: data and cache folders named after the application identifier,
// so the page's local storage survives restarts and updates.

#include "platform/linux/gtk_shell.hpp"

namespace vellumcord::gtk {

std::string storageFolder(const char* base, std::string_view identifier)
{
    char* path = g_build_filename(base, std::string(identifier).c_str(), nullptr);
    std::string out = path;
    g_free(path);
    return out;
}

}
