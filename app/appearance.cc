/*
 * Drives one GTK setting from two sources. The constructor applies the GSettings value
 * synchronously, then requests the session bus; its callback subscribes to the portal's change
 * signal and asks for the current value. Portal replies and signals both pass through
 * portal_prefers_dark, and the first usable one sets portal_answered_, which makes apply_gsettings
 * a no-op from then on. The asynchronous calls share one cancellable, and their callbacks test the
 * result for null before touching the object, since a cancelled call may complete after its
 * destruction.
 */
#include "appearance.h"

#include <gtk/gtk.h>

namespace quillory::app {

namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kPortalSettings[] = "org.freedesktop.portal.Settings";
constexpr char kNamespace[] = "org.freedesktop.appearance";
constexpr char kKey[] = "color-scheme";
constexpr char kGnomeSchema[] = "org.gnome.desktop.interface";

void set_dark(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE,
               nullptr);
}

}  // namespace

// Peels variant boxes until a plain value is left, so a doubly boxed uint32 1 and a bare one both
// give true. 0 and 2 give false, which still counts as an answer; only another type, such as a
// string, gives nothing.
std::optional<bool> portal_prefers_dark(GVariant* value) {
  // The extra reference lets the loop release each layer alike while the caller keeps its own.
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<bool> dark;
  // 0: no preference, 1: prefer dark, 2: prefer light.
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) dark = g_variant_get_uint32(v) == 1;
  g_variant_unref(v);
  return dark;
}

AppearanceWatch::AppearanceWatch() : cancellable_(g_cancellable_new()) {
  // GNOME's key is read at once, so the first paint has the right colours on
  // the desktop that has it; the portal (a D-Bus round trip) follows.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source != nullptr ? g_settings_schema_source_lookup(source, kGnomeSchema, TRUE) : nullptr;
  if (schema != nullptr) {
    // GSettings aborts the process on a missing schema or key, so both are looked up first;
    // without them gsettings_ stays null.
    if (g_settings_schema_has_key(schema, kKey)) {
      gsettings_ = g_settings_new_full(schema, nullptr, nullptr);
      g_signal_connect(gsettings_, "changed::color-scheme", G_CALLBACK(on_gsettings_changed), this);
      apply_gsettings();
    }
    g_settings_schema_unref(schema);
  }
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_, on_session_bus, this);
}

AppearanceWatch::~AppearanceWatch() {
  // Calls still pending then finish with an error, and their callbacks return without using this
  // object.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (gsettings_ != nullptr) {
    g_signal_handlers_disconnect_by_data(gsettings_, this);
    g_object_unref(gsettings_);
  }
  if (session_ != nullptr) {
    if (changed_id_ != 0) g_dbus_connection_signal_unsubscribe(session_, changed_id_);
    g_object_unref(session_);
  }
}

void AppearanceWatch::apply_gsettings() {
  // A later change of GNOME's key must not override what the portal said.
  if (portal_answered_ || gsettings_ == nullptr) return;
  gchar* scheme = g_settings_get_string(gsettings_, kKey);
  // Every value but "prefer-dark", "default" included, selects the light theme.
  set_dark(g_strcmp0(scheme, "prefer-dark") == 0);
  g_free(scheme);
}

void AppearanceWatch::on_gsettings_changed(GSettings*, const gchar*, gpointer self) {
  static_cast<AppearanceWatch*>(self)->apply_gsettings();
}

void AppearanceWatch::on_session_bus(GObject*, GAsyncResult* result, gpointer self) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr) return;  // no session bus, or shutting down
  auto* w = static_cast<AppearanceWatch*>(self);
  // The finish call handed over a reference, which the destructor releases.
  w->session_ = bus;
  // Subscribing before the read leaves no gap in which a change could be missed. The namespace is
  // matched against the signal's first argument, so changes in other namespaces are not delivered.
  w->changed_id_ = g_dbus_connection_signal_subscribe(
      bus, kPortal, kPortalSettings, "SettingChanged", kPortalPath, kNamespace,
      G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, w, nullptr);
  w->read_portal("ReadOne", on_read_one);
}

// A reply that is not of type (v) arrives as an error, so the callbacks can take child 0
// unchecked. The timeout of -1 is GDBus's default.
void AppearanceWatch::read_portal(const char* method, GAsyncReadyCallback done) {
  g_dbus_connection_call(session_, kPortal, kPortalPath, kPortalSettings, method,
                         g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, done, this);
}

void AppearanceWatch::on_read_one(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    // Portals older than version 2 have only Read, which boxes the value once
    // more; any other failure means there is no portal to ask.
    const bool older = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    // The retry has its own callback, so a failure of Read ends the attempt instead of looping.
    if (older) static_cast<AppearanceWatch*>(self)->read_portal("Read", on_read);
    return;
  }
  static_cast<AppearanceWatch*>(self)->apply_portal_value(reply);
  g_variant_unref(reply);
}

void AppearanceWatch::on_read(GObject* source, GAsyncResult* result, gpointer self) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply == nullptr) return;
  static_cast<AppearanceWatch*>(self)->apply_portal_value(reply);
  g_variant_unref(reply);
}

void AppearanceWatch::apply_portal_value(GVariant* reply) {
  GVariant* value = g_variant_get_child_value(reply, 0);
  // An unusable value leaves portal_answered_ unset, and GNOME's key stays in charge.
  if (std::optional<bool> dark = portal_prefers_dark(value)) {
    portal_answered_ = true;
    set_dark(*dark);
  }
  g_variant_unref(value);
}

void AppearanceWatch::on_setting_changed(GDBusConnection*, const gchar*, const gchar*,
                                         const gchar*, const gchar*, GVariant* parameters,
                                         gpointer self) {
  // The subscription does not check argument types, and unpacking below needs exactly this
  // signature.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The two strings are borrowed from parameters and must not be freed; value is a new reference,
  // released at the end.
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  if (g_strcmp0(ns, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) {
    auto* w = static_cast<AppearanceWatch*>(self);
    if (std::optional<bool> dark = portal_prefers_dark(value)) {
      w->portal_answered_ = true;
      set_dark(*dark);
    }
  }
  g_variant_unref(value);
}

}  // namespace quillory::app
