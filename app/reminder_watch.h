#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "command_queue.h"
#include "notifier.h"
#include "quillory/reminders.h"

namespace quillory::app {

// The open window's reminders: once the session bus is there and then every
// hour, it checks for newly due renewals as --check-reminders does and with
// the same record of what was announced, whether the application is locked or
// not. The store is read and written on the queue's worker, the notification
// is sent without blocking the main loop, and a click on it raises the
// window. Without a session bus it does nothing. A second instance of the
// program checks as well; the store's claims keep the two from announcing
// one renewal twice.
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
  static void on_bus(GObject* source, GAsyncResult* result, gpointer self);
  void check();
  // Settles `claim` on the worker, and ends the check.
  void finish(std::shared_ptr<const reminders::Claim> claim, bool sent);

  CommandQueue& queue_;
  Raise raise_;
  GCancellable* cancellable_;
  std::unique_ptr<Notifier> notifier_;  // once the bus is there
  guint timer_ = 0;
  bool checking_ = false;
};

}  // namespace quillory::app
