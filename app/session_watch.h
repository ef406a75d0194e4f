#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "owner_signals.h"

namespace quillory::app {

// Calls `on_lock` when the desktop session locks or the machine is about to
// sleep: logind's PrepareForSleep(true) and this session's Lock on the system
// bus, and ActiveChanged(true) of org.freedesktop.ScreenSaver or
// org.gnome.ScreenSaver on the session bus. A bus that is missing is not an
// error: its signals simply never come.
//
// Each signal is taken only from the owner of its service's name
// (org.freedesktop.login1, or the screen saver's name): on the system bus any
// local user can send the others, and could lock every user's window.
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
  std::unique_ptr<OwnerSignals> watch(GDBusConnection* bus, const char* name,
                                      const char* interface, const char* member,
                                      const std::string& path);

  std::function<void()> on_lock_;
  GCancellable* cancellable_;
  GDBusConnection* system_ = nullptr;
  std::unique_ptr<OwnerSignals> sleep_;
  std::unique_ptr<OwnerSignals> session_lock_;
  std::unique_ptr<OwnerSignals> screensavers_[2];
};

// logind's object path of the session with this id
// ("/org/freedesktop/login1/session/_32" for "2").
std::string login1_session_path(std::string_view session_id);

}  // namespace quillory::app
