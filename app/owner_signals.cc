/*
 * Keeps a set of signal subscriptions tied to whichever connection owns a bus name at the moment.
 * The name watch reports each owner, subscribe() drops the old ids and makes one subscription per
 * match, and unsubscribe() clears the ids together with owner_. The two therefore change together,
 * and an empty owner_ means no subscriptions.
 */
#include "owner_signals.h"

#include <utility>

namespace quillory::app {

OwnerSignals::OwnerSignals(GDBusConnection* bus, const char* name, std::vector<Match> matches,
                           GDBusSignalCallback callback, gpointer data,
                           const std::string& owner)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      matches_(std::move(matches)),
      callback_(callback),
      data_(data) {
  if (!owner.empty()) subscribe(owner);
  // No auto-start: watching must not start a service that is not running.
  watch_id_ = g_bus_watch_name_on_connection(bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE, on_owner,
                                             on_no_owner, this, nullptr);
}

OwnerSignals::~OwnerSignals() {
  g_bus_unwatch_name(watch_id_);
  unsubscribe();
  g_object_unref(bus_);
}

void OwnerSignals::on_owner(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
  auto* s = static_cast<OwnerSignals*>(self);
  // The watch also reports an owner the constructor was already given; skipping that one keeps its
  // running subscriptions instead of dropping and remaking them.
  if (s->owner_ != owner) s->subscribe(owner);
}

void OwnerSignals::on_no_owner(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<OwnerSignals*>(self)->unsubscribe();
}

void OwnerSignals::subscribe(const std::string& owner) {
  unsubscribe();
  owner_ = owner;
  for (const Match& m : matches_) {
    ids_.push_back(g_dbus_connection_signal_subscribe(
        bus_, owner.c_str(), m.interface, m.member, m.path.empty() ? nullptr : m.path.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, callback_, data_, nullptr));
  }
}

void OwnerSignals::unsubscribe() {
  for (guint id : ids_) g_dbus_connection_signal_unsubscribe(bus_, id);
  ids_.clear();
  owner_.clear();
}

}  // namespace quillory::app
