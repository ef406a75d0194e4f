#include "reminder_watch.h"

#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "dates.h"
#include "notifications.h"
#include "reminders.h"

namespace quillory::app {

namespace {

constexpr char kApplicationXml[] = R"(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)";

// The activation token of a call's platform data, if it has one.
std::string token_of(GVariant* platform_data) {
  for (const char* key : {"activation-token", "desktop-startup-id"}) {
    const gchar* token = nullptr;
    if (g_variant_lookup(platform_data, key, "&s", &token)) return token;
  }
  return {};
}

}  // namespace

ReminderWatch::ReminderWatch(CommandQueue& queue, Raise raise)
    : queue_(queue), raise_(std::move(raise)), cancellable_(g_cancellable_new()) {
  // A second instance does not get the name; it still checks, and the
  // record of what was announced keeps the two from announcing twice.
  owner_id_ = g_bus_own_name(G_BUS_TYPE_SESSION, kBusName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                             on_bus, nullptr, nullptr, this, nullptr);
}

ReminderWatch::~ReminderWatch() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (timer_ != 0) g_source_remove(timer_);
  if (bus_ != nullptr) {
    if (object_id_ != 0) g_dbus_connection_unregister_object(bus_, object_id_);
    g_object_unref(bus_);
  }
  g_bus_unown_name(owner_id_);
}

void ReminderWatch::on_bus(GDBusConnection* bus, const gchar*, gpointer self) {
  auto* w = static_cast<ReminderWatch*>(self);
  w->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));

  static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kApplicationXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
  w->object_id_ = g_dbus_connection_register_object(bus, kBusPath, node->interfaces[0], &vtable,
                                                    w, nullptr, nullptr);
  std::vector<OwnerSignals::Match> matches;
  for (const char* member : {"ActionInvoked", "ActivationToken", "NotificationClosed"}) {
    matches.push_back({kNotificationsName, member, kNotificationsPath});
  }
  w->signals_ = std::make_unique<OwnerSignals>(bus, kNotificationsName, std::move(matches),
                                               on_signal, w);
  w->check();
  w->timer_ = g_timeout_add_seconds(
      kIntervalSeconds,
      +[](gpointer self) {
        static_cast<ReminderWatch*>(self)->check();
        return gboolean{G_SOURCE_CONTINUE};
      },
      w);
}

void ReminderWatch::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar*, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer self) {
  // Every method brings the window forward; the program opens no files and
  // has no actions of its own.
  GVariant* platform_data = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
  const std::string token = token_of(platform_data);
  g_variant_unref(platform_data);
  static_cast<ReminderWatch*>(self)->raise_(token);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void ReminderWatch::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* member, GVariant* parameters, gpointer self) {
  auto* w = static_cast<ReminderWatch*>(self);
  if (g_strcmp0(member, "NotificationClosed") == 0) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0;
    g_variant_get(parameters, "(uu)", &id, nullptr);
    w->sent_.erase(id);
    return;
  }
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* text = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &text);
  auto it = w->sent_.find(id);
  if (it == w->sent_.end()) return;
  if (g_strcmp0(member, "ActivationToken") == 0) {
    it->second = text;
    return;
  }
  const std::string token = std::move(it->second);
  w->sent_.erase(it);
  w->raise_(token);
}

void ReminderWatch::check() {
  if (checking_ || bus_ == nullptr) return;  // the last check is still on its way
  checking_ = true;
  auto due = std::make_shared<std::vector<Subscription>>();
  queue_.submit_task(
      [due](AppState& state) {
        Database& db = state.database();
        if (db.reminder_notifications() == "off") return Reply{true, {}};
        const std::optional<dates::Date> today = dates::local_date(std::time(nullptr));
        if (!today) return Reply{false, "无法确定今天的日期"};
        // Claimed, so that a checker running meanwhile leaves them to this one.
        auto found = db.claim_due_reminders(*today);
        if (!found.ok()) return Reply{false, found.error().display()};
        *due = std::move(found).value();
        return Reply{true, {}};
      },
      [this, due](const Reply& reply) {
        if (!reply.ok || due->empty()) {
          if (!reply.ok) std::cerr << "续费提醒: " << reply.body << std::endl;
          checking_ = false;
          return;
        }
        const reminders::Notice notice = reminders::notice_for(*due);
        notify_async(bus_, notice.title, notice.body, cancellable_,
                     [this, due](Result<uint32_t, std::string> sent) {
                       if (sent.ok()) {
                         sent_.emplace(sent.value(), std::string());
                       } else {
                         std::cerr << sent.error() << std::endl;
                       }
                       finish(due, sent.ok());
                     });
      });
}

void ReminderWatch::finish(std::shared_ptr<const std::vector<Subscription>> due, bool sent) {
  // Sent: recorded as announced. Not sent: given back, for the next check.
  queue_.submit_task(
      [due, sent](AppState& state) {
        Database& db = state.database();
        Status done = sent ? db.record_announced(*due) : db.release_reminders(*due);
        if (!done.ok()) return Reply{false, done.error().display()};
        return Reply{true, {}};
      },
      [this](const Reply& reply) {
        if (!reply.ok) std::cerr << "续费提醒: " << reply.body << std::endl;
        checking_ = false;
      });
}

}  // namespace quillory::app
