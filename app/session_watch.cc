#include "session_watch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace quillory::app {

namespace {

constexpr char kLogin1[] = "org.freedesktop.login1";
constexpr char kLogin1Path[] = "/org/freedesktop/login1";
constexpr char kLogin1Manager[] = "org.freedesktop.login1.Manager";
constexpr char kLogin1Session[] = "org.freedesktop.login1.Session";

}  // namespace

// Escapes the way logind builds its object paths: ASCII letters stay, and so
// do digits that are not first; every other byte becomes "_" and two hex
// digits.
std::string login1_session_path(std::string_view session_id) {
  std::string path = "/org/freedesktop/login1/session/";
  if (session_id.empty()) return path + "_";
  for (size_t i = 0; i < session_id.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(session_id[i]);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (letter || (digit && i > 0)) {
      path += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "_%02x", c);
      path += escaped;
    }
  }
  return path;
}

SessionWatch::SessionWatch(std::function<void()> on_lock)
    : on_lock_(std::move(on_lock)), cancellable_(g_cancellable_new()) {
  g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_, on_system_bus, this);
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_, on_session_bus, this);
}

SessionWatch::~SessionWatch() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (system_ != nullptr) g_object_unref(system_);  // the watches hold their own
}

std::unique_ptr<OwnerSignals> SessionWatch::watch(GDBusConnection* bus, const char* name,
                                                  const char* interface, const char* member,
                                                  const std::string& path) {
  return std::make_unique<OwnerSignals>(
      bus, name, std::vector<OwnerSignals::Match>{{interface, member, path}}, on_signal, this);
}

void SessionWatch::on_system_bus(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    g_error_free(error);  // no system bus (or shutting down): no sleep or lock signals
    return;
  }
  auto* w = static_cast<SessionWatch*>(self);
  w->system_ = bus;
  w->sleep_ = w->watch(bus, kLogin1, kLogin1Manager, "PrepareForSleep", kLogin1Path);

  // This session's object: from its id when the environment names it, else
  // asked of logind by process id.
  if (const char* id = std::getenv("XDG_SESSION_ID"); id != nullptr && *id != '\0') {
    w->watch_session_lock(login1_session_path(id));
    return;
  }
  g_dbus_connection_call(bus, kLogin1, kLogin1Path, kLogin1Manager, "GetSessionByPID",
                         g_variant_new("(u)", static_cast<guint32>(getpid())),
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                         w->cancellable_, on_session_path, w);
}

void SessionWatch::on_session_path(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    g_error_free(error);  // no logind, or not in a session: nothing to watch
    return;
  }
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  static_cast<SessionWatch*>(self)->watch_session_lock(path);
  g_variant_unref(reply);
}

void SessionWatch::watch_session_lock(const std::string& path) {
  session_lock_ = watch(system_, kLogin1, kLogin1Session, "Lock", path);
}

void SessionWatch::on_session_bus(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    g_error_free(error);  // no session bus: no screen-saver signals
    return;
  }
  auto* w = static_cast<SessionWatch*>(self);
  // Each name's owner speaks for its own interface only.
  const char* const names[] = {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"};
  for (int i = 0; i < 2; ++i) {
    w->screensavers_[i] = w->watch(bus, names[i], names[i], "ActiveChanged", "");
  }
  g_object_unref(bus);  // the watches hold it
}

void SessionWatch::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* member, GVariant* parameters, gpointer self) {
  auto* w = static_cast<SessionWatch*>(self);
  if (g_strcmp0(member, "Lock") == 0) {
    w->on_lock_();
    return;
  }
  // PrepareForSleep(true) and ActiveChanged(true); false means waking up or
  // the screen saver going away.
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
    gboolean starting = FALSE;
    g_variant_get(parameters, "(b)", &starting);
    if (starting) w->on_lock_();
  }
}

}  // namespace quillory::app
