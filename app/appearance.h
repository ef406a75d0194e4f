#pragma once

#include <gio/gio.h>

#include <optional>

namespace quillory::app {

// Keeps GTK's gtk-application-prefer-dark-theme (and so the page's
// prefers-color-scheme) in line with the desktop's colour-scheme preference:
// the settings portal's org.freedesktop.appearance color-scheme (1 = dark)
// once it has answered, GNOME's org.gnome.desktop.interface color-scheme key
// until then or without a portal. Follows changes of both. Neither being
// there leaves GTK's default (light).
//
// REQUIRES: created after gtk_init; created and destroyed on the main thread,
// destroyed only once the main loop no longer runs.
class AppearanceWatch {
 public:
  AppearanceWatch();
  ~AppearanceWatch();
  AppearanceWatch(const AppearanceWatch&) = delete;
  AppearanceWatch& operator=(const AppearanceWatch&) = delete;

 private:
  static void on_gsettings_changed(GSettings* settings, const gchar* key, gpointer self);
  static void on_session_bus(GObject* source, GAsyncResult* result, gpointer self);
  static void on_read_one(GObject* source, GAsyncResult* result, gpointer self);
  static void on_read(GObject* source, GAsyncResult* result, gpointer self);
  static void on_setting_changed(GDBusConnection* connection, const gchar* sender,
                                 const gchar* path, const gchar* interface, const gchar* member,
                                 GVariant* parameters, gpointer self);
  void read_portal(const char* method, GAsyncReadyCallback done);
  void apply_portal_value(GVariant* value);
  void apply_gsettings();

  GCancellable* cancellable_;
  GSettings* gsettings_ = nullptr;
  GDBusConnection* session_ = nullptr;
  guint changed_id_ = 0;
  bool portal_answered_ = false;
};

// The portal's color-scheme value (a uint32, possibly boxed in variants)
// read as "dark"; nothing when it is not a colour-scheme value.
std::optional<bool> portal_prefers_dark(GVariant* value);

}  // namespace quillory::app
