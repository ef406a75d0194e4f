#include "bridge.h"

#include <string.h>

#include <memory>
#include <string>

#include "scheme.h"

namespace quillory::app {

namespace {

constexpr char kLockedEvent[] = "window.dispatchEvent(new CustomEvent('app-locked'));";

// A message with `reply: "text"` is answered with the JSON text as one
// string, which the page parses in a few milliseconds. Handing WebKit the
// answer as a value costs a parse into objects in this process and a copy of
// every object into the page's: a thousand records took ten times as long.
// The interface always asks for text; a message without `reply` is answered
// with the value.
constexpr char kTextReplyKey[] = "reply";
constexpr char kTextReplyValue[] = "text";

template <typename T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct ReplyDeleter {
  void operator()(WebKitScriptMessageReply* p) const { webkit_script_message_reply_unref(p); }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyDeleter>;

struct GFreeDeleter {
  void operator()(char* p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFreeDeleter>;

void reject(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

bool shows_app_document(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && is_app_uri(uri);
}

}  // namespace

Bridge::Bridge(WebKitUserContentManager* content, WebKitWebView* view, CommandQueue& queue)
    : content_(content), view_(view), queue_(queue) {
  handler_ = g_signal_connect(content_, "script-message-with-reply-received::quillory",
                              G_CALLBACK(&Bridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeName,
                                                                         nullptr);
}

Bridge::~Bridge() {
  g_signal_handler_disconnect(content_, handler_);
  webkit_user_content_manager_unregister_script_message_handler(content_, kBridgeName);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<Bridge*>(self)->handle(message, reply);
  return TRUE;
}

void Bridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Only the interface's own document may reach the core.
  if (!shows_app_document(view_)) {
    reject(reply, "the command bridge serves only the application's own document");
    return;
  }
  if (!jsc_value_is_object(message) || jsc_value_is_array(message)) {
    reject(reply, "invalid bridge message: expected an object {command, args}");
    return;
  }
  GObjectPtr<JSCValue> command_value(jsc_value_object_get_property(message, "command"));
  if (!jsc_value_is_string(command_value.get())) {
    reject(reply, "invalid bridge message: `command` must be a string");
    return;
  }
  GChars command(jsc_value_to_string(command_value.get()));

  std::string args_json = "{}";
  GObjectPtr<JSCValue> args(jsc_value_object_get_property(message, "args"));
  if (!jsc_value_is_undefined(args.get())) {
    GChars json(jsc_value_to_json(args.get(), 0));
    if (!json) {
      reject(reply, "invalid args for command `" + std::string(command.get()) +
                        "`: the arguments cannot be written as JSON");
      return;
    }
    args_json = json.get();
    // The arguments may hold the master password: no copy of ours outlives
    // the call (the queue wipes args_json once dispatched).
    explicit_bzero(json.get(), args_json.size());
  }

  // The answer arrives on this thread later; keep the reply and the value's
  // context (in which the result is built) until then.
  struct Pending {
    ReplyPtr reply;
    GObjectPtr<JSCContext> context;
    bool as_text;
  };
  GObjectPtr<JSCValue> reply_form(jsc_value_object_get_property(message, kTextReplyKey));
  bool as_text = false;
  if (jsc_value_is_string(reply_form.get())) {
    GChars form(jsc_value_to_string(reply_form.get()));
    as_text = form && strcmp(form.get(), kTextReplyValue) == 0;
  }
  auto pending = std::make_shared<Pending>(Pending{
      ReplyPtr(webkit_script_message_reply_ref(reply)),
      GObjectPtr<JSCContext>(static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(message)))),
      as_text});
  // A saved language is spoken by the window at once.
  const bool saves = strcmp(command.get(), "save_language") == 0;
  queue_.submit(command.get(), std::move(args_json), [this, pending, saves](const Reply& answer) {
    WebKitScriptMessageReply* reply = pending->reply.get();
    if (!answer.ok) {
      reject(reply, answer.body);
      return;
    }
    if (saves && language_saved_) language_saved_();
    GObjectPtr<JSCValue> value(
        pending->as_text ? jsc_value_new_string(pending->context.get(), answer.body.c_str())
                         : jsc_value_new_from_json(pending->context.get(), answer.body.c_str()));
    if (!value) {
      reject(reply, "the answer is not valid JSON");
      return;
    }
    webkit_script_message_reply_return_value(reply, value.get());
  });
}

void Bridge::lock_and_notify() {
  if (!queue_.started()) return;
  queue_.lock([view = view_] {
    if (!shows_app_document(view)) return;
    webkit_web_view_evaluate_javascript(view, kLockedEvent, -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  });
}

}  // namespace quillory::app
