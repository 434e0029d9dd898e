// What the web view may show: the shell's own pages, in one window, at zoom 1.

#include "core/own_page.hpp"
#include "platform/linux/gtk_shell.hpp"

namespace vellumcord::gtk {

namespace {

// Returning TRUE tells WebKit the decision was made here, so each handled case must first call use
// or ignore.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A missing address is refused just like a foreign one.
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
    // Any other decision type is left to WebKit's default handling.
    return FALSE;
}

// A null widget tells WebKit that no view was made, so a script's request to open a window comes
// to nothing.
GtkWidget* refuseNewWindow(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;
}

// Zoom keys are disabled: whatever changes the zoom level (keys, Ctrl+scroll), it goes back to 1.
void pinZoom(WebKitWebView* view, GParamSpec*, gpointer)
{
    // Setting the level emits the same notification again. The comparison ends that recursion: the
    // second call finds 1.0 and does nothing.
    if (webkit_web_view_get_zoom_level(view) != 1.0)
        webkit_web_view_set_zoom_level(view, 1.0);
}

// TRUE stops the event here; scrolling without Ctrl returns FALSE and still reaches the page.
gboolean swallowCtrlScroll(GtkEventControllerScroll* controller, double, double, gpointer)
{
    auto modifiers = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
    return (modifiers & GDK_CONTROL_MASK) ? TRUE : FALSE;
}

}

// Connect these before the first load, or that load runs without the policy.
void enforceNavigationPolicy(WebKitWebView* view, const WindowConfig& window)
{
    g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(refuseNewWindow), nullptr);
    if (!window.zoomKeys) {
        g_signal_connect(view, "notify::zoom-level", G_CALLBACK(pinZoom), nullptr);
        GtkEventController* scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
        // The capture phase runs before the view's own scroll handling, which would otherwise zoom
        // first.
        gtk_event_controller_set_propagation_phase(scroll, GTK_PHASE_CAPTURE);
        g_signal_connect(scroll, "scroll", G_CALLBACK(swallowCtrlScroll), nullptr);
        // The view takes ownership of the controller, so it is not released here.
        gtk_widget_add_controller(GTK_WIDGET(view), scroll);
    }
}

}
