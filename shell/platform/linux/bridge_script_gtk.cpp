// The bridge between the page and the shell: a script placed into the top frame of the shell's
// own pages, the script-message handler that receives its calls, and the delivery of events.

#include "core/origins.hpp"
#include "core/own_page.hpp"
#include "core/page_call.hpp"
#include "platform/linux/gtk_shell.hpp"

#include <nlohmann/json.hpp>

#include <random>

namespace vellumcord::gtk {

namespace {

const constexpr char* messageHandlerName = "vellumcord";

// `window.__VELLUMCORD_SHELL__` with `invoke(service, op, args)` (a promise of the value, or a
// rejection with the shell's error text) and `listen(event, handler)` (a promise of the function
// that stops listening). The message handler itself is visible to every frame of the page, so
// each call carries a key that only this script knows: a subframe posting to the handler
// directly is refused. The script goes into the top frame only.
constexpr std::string_view bridgeScriptTemplate = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vellumcord;
  if (!handler) return;
  const key = '@KEY@';
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  let nextId = 1;
  const invoke = (service, op, args) => {
    const id = nextId++;
    let text;
    try {
      text = stringify({ id, service, op, args: args ?? {} });
    } catch (error) {
      return Promise.reject(new Error(`${service}.${op}: the arguments cannot be sent (${error.message})`));
    }
    return post(key + text).then((reply) => {
      const answer = parse(reply);
      if (answer.ok) return answer.value;
      throw new Error(answer.error);
    });
  };
  const listeners = new Map();
  let nextListener = 1;
  const listen = (event, receive) => {
    if (typeof event !== 'string' || typeof receive !== 'function')
      return Promise.reject(new Error('listen needs an event name and a handler'));
    const id = nextListener++;
    let forEvent = listeners.get(event);
    if (!forEvent) listeners.set(event, (forEvent = new Map()));
    // Registered before the shell hears of it: an event the shell kept for the first listener
    // arrives before the reply to "listen".
    forEvent.set(id, receive);
    return invoke('event', 'listen', { event }).then(
      () => {
        let active = true;
        return () => {
          if (!active) return Promise.resolve();
          active = false;
          forEvent.delete(id);
          return invoke('event', 'unlisten', { event }).then(() => undefined);
        };
      },
      (error) => {
        forEvent.delete(id);
        throw error;
      },
    );
  };
  const deliver = (event, payload) => {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const receive of [...forEvent.values()]) {
      try {
        receive(payload);
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  };
  const fixed = { enumerable: false, writable: false, configurable: false };
  Object.defineProperty(window, '__VELLUMCORD_SHELL__', { value: Object.freeze({ invoke, listen }), ...fixed });
  Object.defineProperty(window, '__VELLUMCORD_SHELL_EVENT__', { value: deliver, ...fixed });
})();)JS";

// The key of this process: 128 random bits as hex.
const std::string& callKey()
{
    static const std::string key = [] {
        std::random_device random;
        std::string out;
        for (int i = 0; i < 4; ++i) {
            char part[9];
            g_snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
            out += part;
        }
        return out;
    }();
    return key;
}

std::string bridgeScript()
{
    std::string script(bridgeScriptTemplate);
    script.replace(script.find("@KEY@"), 5, callKey());
    return script;
}

void replyWith(JSCContext* context, WebKitScriptMessageReply* reply, const std::string& text)
{
    JSCValue* answer = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
}

// The length of a posted text in UTF-16 units (at most its length in UTF-8 bytes), read without
// copying it; -1 for anything that is not a text.
double postedLength(JSCValue* value)
{
    if (!jsc_value_is_string(value))
        return -1;
    JSCContext* context = jsc_value_get_context(value);
    JSCValue* lengthOf = jsc_context_evaluate(context, "(text) => text.length", -1);
    JSCValue* length = jsc_value_function_call(lengthOf, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    const double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : -1;
    g_object_unref(length);
    g_object_unref(lengthOf);
    return units;
}

gboolean receivePageCall(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* state = static_cast<ShellState*>(data);
    JSCContext* context = jsc_value_get_context(value);
    const std::string& key = callKey();

    // Refused unread: anything but a text, and texts over the limit.
    const double units = postedLength(value);
    if (units < 0 || units > static_cast<double>(maxCallBytes + key.size())) {
        replyWith(context, reply,
            units < 0 ? R"({"id":null,"ok":false,"error":"malformed call: not a text"})"
                      : R"({"id":null,"ok":false,"error":"call refused: longer than )" + std::to_string(maxCallBytes) + R"( bytes"})");
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    std::string_view message(text);
    // Only the bridge script of the top frame knows the key; a subframe reaching the handler
    // directly is answered as a stranger.
    const bool fromBridge = message.starts_with(key);
    if (fromBridge)
        message.remove_prefix(key.size());
    const char* address = state->view ? webkit_web_view_get_uri(state->view) : nullptr;
    const std::string origin
        = fromBridge && address && isOwnPage(address) ? originOf(address) : std::string("(a frame without the bridge)");

    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    CallOrigin caller { state->setup.window.label, origin };
    state->hooks.pageCall(caller, message, [context, reply](std::string answer) {
        replyWith(context, reply, answer);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    });
    g_free(text);
    return TRUE;
}

}

void installBridge(WebKitUserContentManager* content, ShellState& state)
{
    webkit_user_content_manager_register_script_message_handler_with_reply(content, messageHandlerName, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::vellumcord", G_CALLBACK(receivePageCall), &state);
    const std::string ownPages = std::string(pageOrigin) + "/*";
    const char* allowList[] = { ownPages.c_str(), nullptr };
    const std::string script = bridgeScript();
    WebKitUserScript* user = webkit_user_script_new(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
    webkit_user_content_manager_add_script(content, user);
    webkit_user_script_unref(user);
}

}

namespace vellumcord {

void deliverPageEvent(const std::string& event, const std::string& payloadJson)
{
    auto* state = gtk::currentShell();
    if (!state || !state->view)
        return;
    const char* address = webkit_web_view_get_uri(state->view);
    if (!address || !isOwnPage(address))
        return;
    // Runs in the main frame's page world, where the bridge script defined the delivery function.
    const std::string script = "window.__VELLUMCORD_SHELL_EVENT__ && window.__VELLUMCORD_SHELL_EVENT__("
        + nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ", " + payloadJson + ");";
    webkit_web_view_evaluate_javascript(state->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}
