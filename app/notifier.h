#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "notifications.h"
#include "owner_signals.h"
#include "quillory/result.h"

namespace quillory::app {

// Sends the program's notifications and hears what becomes of them: a click
// (any of a notification's actions), with the activation token the service
// handed over for it, or its closing. Only the notification service is heard
// (OwnerSignals); a notification this notifier did not send is none of its
// business.
//
// REQUIRES: created, used and destroyed on one thread; `ended` and the
// answers of send() run on the main context that was that thread's default
// at construction.
class Notifier {
 public:
  // Notification `id` was clicked (`token` empty when none came) or closed.
  using Ended = std::function<void(uint32_t id, bool clicked, const std::string& token)>;

  // `owner`: the service's unique name when already known
  // (find_notification_server), so that a click straight after sending is
  // heard.
  Notifier(GDBusConnection* bus, Ended ended, const std::string& owner = {});
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Sends one notification to `server` and returns its id; blocks.
  Result<uint32_t, std::string> send(const NotificationServer& server, std::string_view title,
                                     std::string_view body);
  // The same without blocking (notify_async).
  // REQUIRES: `cancellable` is cancelled before this notifier is destroyed.
  void send(std::string_view title, std::string_view body, GCancellable* cancellable,
            NotifyDone done);

 private:
  static void on_signal(GDBusConnection* bus, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* member, GVariant* parameters,
                        gpointer self);

  GDBusConnection* bus_;  // held by signals_
  Ended ended_;
  // The notifications sent and not yet ended, with the token of a click if
  // one came.
  std::map<uint32_t, std::string> sent_;
  OwnerSignals signals_;
};

}  // namespace quillory::app
