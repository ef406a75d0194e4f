#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::app {

// Calls `on_lock` when the desktop session locks or the machine is about to
// sleep: logind's PrepareForSleep(true) and this session's Lock on the system
// bus, and ActiveChanged(true) of org.freedesktop.ScreenSaver or
// org.gnome.ScreenSaver on the session bus. A bus that is missing is not an
// error: its signals simply never come.
//
// The senders are not checked: a forged signal can only lock the application.
//
// REQUIRES: created and destroyed on the main thread, destroyed only once the
// main loop no longer runs.
class SessionWatch {
 public:
  explicit SessionWatch(std::function<void()> on_lock);
  ~SessionWatch();
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;

 private:
  static void on_system_bus(GObject* source, GAsyncResult* result, gpointer self);
  static void on_session_bus(GObject* source, GAsyncResult* result, gpointer self);
  static void on_session_path(GObject* source, GAsyncResult* result, gpointer self);
  static void on_signal(GDBusConnection* connection, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* member, GVariant* parameters,
                        gpointer self);
  void watch_session_lock(const std::string& path);
  guint subscribe(GDBusConnection* bus, const char* interface, const char* member,
                  const char* path);

  std::function<void()> on_lock_;
  GCancellable* cancellable_;
  GDBusConnection* system_ = nullptr;
  GDBusConnection* session_ = nullptr;
  guint sleep_id_ = 0;
  guint lock_id_ = 0;
  guint screensaver_ids_[2] = {0, 0};
};

// logind's object path of the session with this id
// ("/org/freedesktop/login1/session/_32" for "2").
std::string login1_session_path(std::string_view session_id);

}  // namespace quillory::app
