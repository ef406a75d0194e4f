#include "notifications.h"

#include <memory>
#include <utility>

#include "data_dir.h"

namespace quillory::app {

namespace {

constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kProduct[] = "Quillory";

// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
// expire_timeout). The desktop's own timeout (-1) and normal urgency.
GVariant* notify_arguments(std::string_view title, std::string_view body) {
  const std::string t(title);
  const std::string b(body);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", kDefaultAction);
  g_variant_builder_add(&actions, "s", "打开");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kAppId));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  return g_variant_new("(susssasa{sv}i)", kProduct, 0u, kAppId, t.c_str(), b.c_str(), &actions,
                       &hints, -1);
}

std::string refusal(const GError* error) {
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return "无法发送桌面通知: 会话总线上没有通知服务 (" + one_line(error) + ")";
  }
  return "无法发送桌面通知: " + one_line(error);
}

Result<uint32_t, std::string> notify_finish(GVariant* reply, GError* error) {
  if (reply == nullptr) {
    std::string why = refusal(error);
    g_error_free(error);
    return fail(std::move(why));
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return id;
}

}  // namespace

std::string one_line(const GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

Result<uint32_t, std::string> notify_sync(GDBusConnection* bus, std::string_view title,
                                          std::string_view body) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kNotificationsName, kNotificationsPath, kInterface, "Notify",
      notify_arguments(title, body), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      kNotifyTimeoutMs, nullptr, &error);
  return notify_finish(reply, error);
}

void notify_async(GDBusConnection* bus, std::string_view title, std::string_view body,
                  GCancellable* cancellable, NotifyDone done) {
  g_dbus_connection_call(
      bus, kNotificationsName, kNotificationsPath, kInterface, "Notify",
      notify_arguments(title, body), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      kNotifyTimeoutMs, cancellable,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<NotifyDone> done(static_cast<NotifyDone*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Cancelled: the caller is gone.
        if (reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;
        }
        (*done)(notify_finish(reply, error));
      },
      new NotifyDone(std::move(done)));
}

bool service_has_actions(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kNotificationsName, kNotificationsPath, kInterface, "GetCapabilities", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return false;
  bool actions = false;
  GVariantIter* iter = nullptr;
  const gchar* capability = nullptr;
  g_variant_get(reply, "(as)", &iter);
  while (g_variant_iter_loop(iter, "&s", &capability)) {
    if (g_strcmp0(capability, "actions") == 0) actions = true;
  }
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return actions;
}

}  // namespace quillory::app
