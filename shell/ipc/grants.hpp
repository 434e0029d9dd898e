#pragma once

#include "core/error.hpp"
#include "core/page_call.hpp"

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellumcord {

// Which addresses an operation may name in its "url" argument.
enum class AddressScope {
    None,           // the operation takes no address
    HttpApiHosts,   // one of the HTTP patterns ("https://" + API host + "/*")
    BrowserSchemes, // "mailto:", "tel:", "http://" or "https://"
};

struct Grant {
    std::string_view service;
    std::string_view operation;
    AddressScope scope;
};

// The one grant set of the cockpit. It applies to the window "main" and to the top frame of the
// shell's own origin only; anything not listed here is refused (in particular launching processes,
// registering the deep-link scheme and file-system access beyond the picker). Each row's scope must
// equal the scope its operation declares (shell/ipc/contract.hpp); a test checks both lists.
// Operations of our own that the fixed set does not name go at the end, under "Our own additions".
inline constexpr Grant grantSet[] = {
    { "http", "fetch", AddressScope::HttpApiHosts },
    { "http", "fetch_send", AddressScope::None },
    { "http", "fetch_read_body", AddressScope::None },
    { "http", "fetch_cancel", AddressScope::None },
    { "http", "fetch_cancel_body", AddressScope::None },
    { "opener", "open_url", AddressScope::BrowserSchemes },
    { "opener", "reveal_item_in_dir", AddressScope::None },
    { "dialog", "open", AddressScope::None },
    { "dialog", "save", AddressScope::None },
    { "dialog", "message", AddressScope::None },
    { "dialog", "ask", AddressScope::None },
    { "dialog", "confirm", AddressScope::None },
    { "deep-link", "get_current", AddressScope::None },
    { "updater", "check", AddressScope::None },
    { "updater", "download", AddressScope::None },
    { "updater", "install", AddressScope::None },
    { "updater", "download_and_install", AddressScope::None },
    { "process", "exit", AddressScope::None },
    { "process", "restart", AddressScope::None },
    { "app", "version", AddressScope::None },
    { "app", "name", AddressScope::None },
    { "app", "identifier", AddressScope::None },
    { "app", "bundle_type", AddressScope::None },
    { "app", "shell_version", AddressScope::None },
    { "app", "register_listener", AddressScope::None },
    { "app", "remove_listener", AddressScope::None },
    { "event", "emit", AddressScope::None },
    { "event", "emit_to", AddressScope::None },
    { "event", "listen", AddressScope::None },
    { "event", "unlisten", AddressScope::None },
    // The shell's read-only and housekeeping defaults.
    { "window", "title", AddressScope::None },
    { "window", "inner_size", AddressScope::None },
    { "window", "outer_size", AddressScope::None },
    { "window", "scale_factor", AddressScope::None },
    { "window", "is_focused", AddressScope::None },
    { "window", "is_visible", AddressScope::None },
    { "webview", "webview_size", AddressScope::None },
    { "path", "resolve_directory", AddressScope::None },
    { "path", "basename", AddressScope::None },
    { "path", "dirname", AddressScope::None },
    { "path", "extname", AddressScope::None },
    { "path", "join", AddressScope::None },
    { "image", "size", AddressScope::None },
    { "menu", "items", AddressScope::None },
    { "tray", "get_by_id", AddressScope::None },
    { "resources", "close", AddressScope::None },
    // Our own additions.
    // Data protection for the stored sign-in records, which the fixed set leaves to the cockpit.
    { "protect", "protect", AddressScope::None },
    { "protect", "unprotect", AddressScope::None },
    // Desktop notifications of clearance requests while the window is in the background.
    { "notification", "notify", AddressScope::None },
    { "notification", "withdraw", AddressScope::None },
    // Whether the page may hand the operator's token to the bridge it just opened: only to this
    // cockpit's own daemon.
    { "bridge", "vouches_for", AddressScope::None },
    // The proof that the page speaks for the operator, asked of the shell (which holds the daemon's
    // key) for a bridge it vouches for.
    { "bridge", "operator_proof", AddressScope::None },
};

// What the grant set is checked against: the window and origin it applies to and the HTTP
// patterns derived from the API hosts.
struct GrantContext {
    std::span<const Grant> grants;
    std::string_view window;
    std::string_view origin;
    std::span<const std::string_view> httpPatterns;
};

// The grant context of the cockpit: grantSet, window "main", the shell's origin, the two API hosts.
GrantContext cockpitGrants();

// Done when the call is allowed; otherwise the refusal returned to the page. Pure: it looks at the
// call alone and never touches the network.
Status checkGrant(const GrantContext& context, const CallOrigin& caller, std::string_view service, std::string_view operation,
    const nlohmann::json& args);

// Done when `args` satisfies `scope` (its "url" argument is a text within the scope); otherwise the
// refusal.
Status checkAddressScope(
    AddressScope scope, const GrantContext& context, std::string_view service, std::string_view operation, const nlohmann::json& args);

// Whether an address matches one of the patterns (each "https://host[:port]/*"). The address is
// compared as written: another scheme, a user part, another host (also one that differs only in
// case, a trailing dot or percent-encoding), another port or a missing path slash never match.
bool httpAddressAllowed(std::string_view address, std::span<const std::string_view> patterns);

// Whether an address may be opened in the system browser: "mailto:", "tel:", "http://" or
// "https://" with a host.
bool browserAddressAllowed(std::string_view address);

}
