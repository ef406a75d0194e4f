#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

namespace quillory::app {

// The running program on the session bus: it owns the program's name
// (kBusName) with an org.freedesktop.Application object at kBusPath, whose
// Activate (from a click on the checker's notification, or from the bus
// starting the program for one) brings the window forward. A second instance
// does not get the name. Without a session bus it does nothing.
//
// REQUIRES: created and destroyed on the main thread.
class ApplicationName {
 public:
  // `raise` presents the window, with the activation token when one came.
  using Raise = std::function<void(const std::string& token)>;

  explicit ApplicationName(Raise raise);
  ~ApplicationName();
  ApplicationName(const ApplicationName&) = delete;
  ApplicationName& operator=(const ApplicationName&) = delete;

 private:
  static void on_bus(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_method(GDBusConnection* bus, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self);

  Raise raise_;
  guint owner_id_ = 0;
  GDBusConnection* bus_ = nullptr;
  guint object_id_ = 0;
};

}  // namespace quillory::app
