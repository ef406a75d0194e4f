#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "result.h"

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

// Sends one notification and returns its id; blocks. On failure, one line
// saying why (no service on the bus, or its refusal).
Result<uint32_t, std::string> notify_sync(GDBusConnection* bus, std::string_view title,
                                          std::string_view body);

// The same without blocking: `done` runs on the caller's thread-default main
// context with the id or the reason.
using NotifyDone = std::function<void(Result<uint32_t, std::string>)>;
void notify_async(GDBusConnection* bus, std::string_view title, std::string_view body,
                  GCancellable* cancellable, NotifyDone done);

// Whether the service shows actions (and so reports clicks); false when it
// cannot be asked.
bool service_has_actions(GDBusConnection* bus);

// One line from a GError: its message with line breaks made spaces.
std::string one_line(const GError* error);

// The program's own name on the session bus and the object that answers
// org.freedesktop.Application there; the bus entry installed with the program
// starts it under this name.
inline constexpr char kBusName[] = "com.vantora.quillory";
inline constexpr char kBusPath[] = "/com/vantora/quillory";

}  // namespace quillory::app
