/*
 * Keeps a table of the notifications sent, by id, and turns the service's signals into at most one
 * `ended` call for each entry. Both send() forms add an entry once the id is known, on_signal()
 * looks it up, and the first click or closing removes it, so signals for unknown ids do nothing.
 */
#include "notifier.h"

#include <utility>
#include <vector>

namespace quillory::app {

namespace {

// on_signal() takes a member that is neither ActivationToken nor NotificationClosed for a click,
// so one added here needs its own branch there.
std::vector<OwnerSignals::Match> notification_signals() {
  std::vector<OwnerSignals::Match> matches;
  for (const char* member : {"ActionInvoked", "ActivationToken", "NotificationClosed"}) {
    matches.push_back({kNotificationsName, member, kNotificationsPath});
  }
  return matches;
}

}  // namespace

Notifier::Notifier(GDBusConnection* bus, Ended ended, const std::string& owner)
    : bus_(bus),
      ended_(std::move(ended)),
      signals_(bus, kNotificationsName, notification_signals(), on_signal, this, owner) {}

Result<uint32_t, std::string> Notifier::send(const NotificationServer& server,
                                             std::string_view title, std::string_view body) {
  auto sent = notify_sync(bus_, server, title, body);
  // Signals that came meanwhile wait in the main context, and are read once
  // the id is known.
  if (sent.ok()) sent_.emplace(sent.value(), std::string());
  return sent;
}

void Notifier::send(std::string_view title, std::string_view body, GCancellable* cancellable,
                    NotifyDone done) {
  // The lambda holds a plain `this`; cancelling is what keeps it from running on a destroyed
  // notifier.
  notify_async(bus_, title, body, cancellable,
               [this, done = std::move(done)](Result<uint32_t, std::string> sent) {
                 if (sent.ok()) sent_.emplace(sent.value(), std::string());
                 done(std::move(sent));
               });
}

void Notifier::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* member, GVariant* parameters, gpointer self) {
  auto* n = static_cast<Notifier*>(self);
  guint32 id = 0;
  if (g_strcmp0(member, "NotificationClosed") == 0) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    g_variant_get(parameters, "(uu)", &id, nullptr);
    if (n->sent_.erase(id) != 0) n->ended_(id, false, {});
    return;
  }
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  const gchar* text = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &text);
  auto it = n->sent_.find(id);
  if (it == n->sent_.end()) return;
  if (g_strcmp0(member, "ActivationToken") == 0) {
    // The token comes before the ActionInvoked it belongs to, so it is kept until then.
    it->second = text;
    return;
  }
  const std::string token = std::move(it->second);
  // Removed before ended_ runs, so a closing that follows the click finds no entry and is not
  // reported as a second end.
  n->sent_.erase(it);
  n->ended_(id, true, token);
}

}  // namespace quillory::app
