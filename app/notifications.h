#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "quillory/result.h"

namespace quillory::app {

// The desktop's notification service, org.freedesktop.Notifications, on a
// session bus. Every notification carries the program's desktop entry (so the
// desktop shows its name and icon, and may start it on a click) and a
// "default" action: the click itself.
inline constexpr char kNotificationsName[] = "org.freedesktop.Notifications";
inline constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";
inline constexpr char kDefaultAction[] = "default";

// How long a call to the service may take before it counts as absent.
inline constexpr int kNotifyTimeoutMs = 10'000;

// The notification service as found on the bus: the unique name of the
// connection that owns kNotificationsName, to which the notification goes and
// from which alone its signals are taken, and what it shows.
struct NotificationServer {
  std::string owner;
  bool actions = false;      // it shows actions, and so reports clicks
  bool body_markup = false;  // it reads the body as markup
};

// Asks the service for its capabilities (the bus starts it if it can) and the
// bus for its owner; blocks. On failure, one line saying why (no service on
// the bus, or its refusal).
Result<NotificationServer, std::string> find_notification_server(GDBusConnection* bus);

// The body as a server reads it: for one that reads markup, &, < and > are
// escaped, so that a name like "AT&T <b>Plus</b>" shows as it was typed.
// The title is plain text for every server.
std::string body_text(std::string_view body, bool markup);

// Sends one notification to `server` and returns its id; blocks. On failure,
// one line saying why.
Result<uint32_t, std::string> notify_sync(GDBusConnection* bus, const NotificationServer& server,
                                          std::string_view title, std::string_view body);

// The same without blocking, asking the service for its capabilities first:
// `done` runs on the caller's thread-default main context with the id or the
// reason, and never once `cancellable` is cancelled.
using NotifyDone = std::function<void(Result<uint32_t, std::string>)>;
void notify_async(GDBusConnection* bus, std::string_view title, std::string_view body,
                  GCancellable* cancellable, NotifyDone done);

// One line from a GError: its message with line breaks made spaces.
std::string one_line(const GError* error);

}  // namespace quillory::app
