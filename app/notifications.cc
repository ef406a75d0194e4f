/*
 * Talks to the desktop's notification service over D-Bus, blocking or not. The blocking way takes
 * two steps: find_notification_server() learns the capabilities and the owner, and notify_sync()
 * sends with what it found. The non-blocking way chains both requests itself through AsyncNotify,
 * whose callbacks hand the state on. Both build their message in notify_arguments(), where the
 * body is escaped or not according to the server, which is why the capabilities are asked first.
 * Errors end as one line of text.
 */
#include "notifications.h"

#include <glib/gi18n-lib.h>

#include <memory>
#include <utility>

#include "language.h"
#include "quillory/identity.h"

namespace quillory::app {

namespace {

constexpr char kInterface[] = "org.freedesktop.Notifications";

// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
// expire_timeout). The desktop's own timeout (-1) and normal urgency.
GVariant* notify_arguments(std::string_view title, std::string_view body, bool markup) {
  const std::string t(title);
  const std::string b = body_text(body, markup);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", kDefaultAction);
  g_variant_builder_add(&actions, "s", _("Open"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kAppId));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  // The replaced id 0 asks for a new notification. g_variant_new() consumes both builders and
  // copies the strings, and its result is floating: the D-Bus call it is passed to takes it over,
  // so no caller unrefs it.
  return g_variant_new("(susssasa{sv}i)", kProductName, 0u, kAppId, t.c_str(), b.c_str(),
                       &actions, &hints, -1);
}

std::string refusal(const GError* error) {
  // Both codes mean that nobody owns the name: the first comes when the bus finds no service to
  // start for a call, the second from GetNameOwner.
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return format_text(
        _("Cannot send the desktop notification: no notification service on the session bus (%s)"),
        one_line(error).c_str());
  }
  return format_text(_("Cannot send the desktop notification: %s"), one_line(error).c_str());
}

// The reason of a failed call, freeing the error.
std::string take_refusal(GError* error) {
  std::string why = refusal(error);
  g_error_free(error);
  return why;
}

// Exactly one of `reply` and `error` is set, as GDBus leaves them, and this uses up whichever it
// is.
Result<uint32_t, std::string> notify_finish(GVariant* reply, GError* error) {
  if (reply == nullptr) return fail(take_refusal(error));
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return id;
}

// Reads GetCapabilities' answer into `server`, and drops the answer.
void read_capabilities(GVariant* reply, NotificationServer& server) {
  GVariantIter* iter = nullptr;
  const gchar* capability = nullptr;
  g_variant_get(reply, "(as)", &iter);
  // The & borrows each string from `reply`, so that is released only after the loop. Capabilities
  // not named here are passed over, and a flag whose capability is missing stays as it was.
  while (g_variant_iter_loop(iter, "&s", &capability)) {
    if (g_strcmp0(capability, "actions") == 0) server.actions = true;
    if (g_strcmp0(capability, "body-markup") == 0) server.body_markup = true;
  }
  g_variant_iter_free(iter);
  g_variant_unref(reply);
}

GVariant* get_capabilities_sync(GDBusConnection* bus, GError** error) {
  return g_dbus_connection_call_sync(bus, kNotificationsName, kNotificationsPath, kInterface,
                                     "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                     G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, error);
}

// One notification on its way without blocking: the capabilities, then Notify.
struct AsyncNotify {
  GDBusConnection* bus;
  GCancellable* cancellable;
  std::string title;
  std::string body;
  NotifyDone done;

  // Drops the references notify_async() took, on whichever path the call ends.
  ~AsyncNotify() {
    g_object_unref(bus);
    if (cancellable != nullptr) g_object_unref(cancellable);
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    // Owning the state again from here frees it on each early return; only going on to Notify
    // releases it to the next callback.
    std::unique_ptr<AsyncNotify> call(static_cast<AsyncNotify*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
      // Cancelled: the caller is gone.
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        call->done(fail(refusal(error)));
      }
      g_error_free(error);
      return;
    }
    NotificationServer server;
    read_capabilities(reply, server);
    // Released before the call, since on_notified() will own it; a unique_ptr still holding it
    // would free it while the request is under way.
    AsyncNotify* raw = call.release();
    g_dbus_connection_call(raw->bus, kNotificationsName, kNotificationsPath, kInterface, "Notify",
                           notify_arguments(raw->title, raw->body, server.body_markup),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs,
                           raw->cancellable, on_notified, raw);
  }

  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<AsyncNotify> call(static_cast<AsyncNotify*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;
    }
    call->done(notify_finish(reply, error));
  }
};

}  // namespace

std::string one_line(const GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string body_text(std::string_view body, bool markup) {
  if (!markup) return std::string(body);
  std::string out;
  out.reserve(body.size());
  // Each byte is looked at once, so the & of an escape is not escaped again: A&B, three bytes,
  // becomes seven. The bytes of non-ASCII UTF-8 characters never match and are copied.
  for (char c : body) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

Result<NotificationServer, std::string> find_notification_server(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = get_capabilities_sync(bus, &error);
  if (reply == nullptr) return fail(take_refusal(error));
  NotificationServer server;
  read_capabilities(reply, server);
  // Asked second, because the call above may have just started the service; before that the name
  // could have no owner. `error` is still null here, as GLib requires.
  reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "GetNameOwner",
                                      g_variant_new("(s)", kNotificationsName),
                                      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                      kNotifyTimeoutMs, nullptr, &error);
  if (reply == nullptr) return fail(take_refusal(error));
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  server.owner = owner;
  g_variant_unref(reply);
  return server;
}

Result<uint32_t, std::string> notify_sync(GDBusConnection* bus, const NotificationServer& server,
                                          std::string_view title, std::string_view body) {
  GError* error = nullptr;
  // Goes to the unique name, not the well-known one, so once that connection has left the bus the
  // call fails rather than reaching a successor with other capabilities.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, server.owner.c_str(), kNotificationsPath, kInterface, "Notify",
      notify_arguments(title, body, server.body_markup), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, &error);
  return notify_finish(reply, error);
}

void notify_async(GDBusConnection* bus, std::string_view title, std::string_view body,
                  GCancellable* cancellable, NotifyDone done) {
  // Keeps copies and its own references, because what the caller's views point to may be gone when
  // the replies come.
  auto* call = new AsyncNotify{G_DBUS_CONNECTION(g_object_ref(bus)),
                               cancellable != nullptr ? G_CANCELLABLE(g_object_ref(cancellable))
                                                      : nullptr,
                               std::string(title), std::string(body), std::move(done)};
  g_dbus_connection_call(bus, kNotificationsName, kNotificationsPath, kInterface,
                         "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, cancellable,
                         AsyncNotify::on_capabilities, call);
}

}  // namespace quillory::app
