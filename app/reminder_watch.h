#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "command_queue.h"
#include "models.h"
#include "owner_signals.h"

namespace quillory::app {

// The running program's side of reminders. On the session bus it owns the
// program's name with an org.freedesktop.Application object, whose Activate
// (from a click on the checker's notification, or from the bus starting the
// program for one) raises the window. And it checks for newly due renewals
// once the bus is there and then every hour, as --check-reminders does and
// with the same record of what was announced, whether the application is
// locked or not: the store is read and written on the queue's worker, the
// notification is sent without blocking the main loop, and a click on it
// raises the window. Without a session bus it does nothing.
//
// REQUIRES: created and destroyed on the main thread; `queue` started and
// outliving this watch.
class ReminderWatch {
 public:
  // `raise` presents the window, with the activation token when one came.
  using Raise = std::function<void(const std::string& token)>;
  static constexpr guint kIntervalSeconds = 60 * 60;

  ReminderWatch(CommandQueue& queue, Raise raise);
  ~ReminderWatch();
  ReminderWatch(const ReminderWatch&) = delete;
  ReminderWatch& operator=(const ReminderWatch&) = delete;

 private:
  static void on_bus(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_signal(GDBusConnection* bus, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* member, GVariant* parameters,
                        gpointer self);
  static void on_method(GDBusConnection* bus, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self);
  void check();
  void finish(std::shared_ptr<const std::vector<Subscription>> due, bool sent);

  CommandQueue& queue_;
  Raise raise_;
  GCancellable* cancellable_;
  guint owner_id_ = 0;
  GDBusConnection* bus_ = nullptr;
  guint object_id_ = 0;
  // Clicks and closings, from the notification service alone.
  std::unique_ptr<OwnerSignals> signals_;
  guint timer_ = 0;
  bool checking_ = false;
  // The notifications this program sent, with the token of a click if one came.
  std::map<uint32_t, std::string> sent_;
};

}  // namespace quillory::app
