#include "reminder_check.h"

#include <gio/gio.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "data_dir.h"
#include "dates.h"
#include "db.h"
#include "notifications.h"
#include "reminders.h"

namespace quillory::app {

namespace {

namespace fs = std::filesystem;

// Waits on the service's signals for one notification: a click (any of its
// actions) or its closing. Subscribed before the notification is sent, so a
// quick click is not missed; the signals wait in the main context until run.
// Only the service (`owner`, its unique name) is heard: any program on the
// bus could send the same signals.
class ClickWait {
 public:
  ClickWait(GDBusConnection* bus, const std::string& owner)
      : bus_(bus), loop_(g_main_loop_new(nullptr, FALSE)) {
    for (const char* member : {"ActionInvoked", "NotificationClosed", "ActivationToken"}) {
      ids_[count_++] = g_dbus_connection_signal_subscribe(
          bus, owner.c_str(), kNotificationsName, member, kNotificationsPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    }
  }
  ~ClickWait() {
    for (int i = 0; i < count_; ++i) g_dbus_connection_signal_unsubscribe(bus_, ids_[i]);
    g_main_loop_unref(loop_);
  }
  ClickWait(const ClickWait&) = delete;
  ClickWait& operator=(const ClickWait&) = delete;

  // True when notification `id` was clicked within `patience`.
  bool clicked(uint32_t id, std::chrono::milliseconds patience) {
    id_ = id;
    if (!ended_) {
      const guint timeout = g_timeout_add(
          static_cast<guint>(patience.count()),
          +[](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
      // Signals that came before the id was known are replayed by the loop.
      g_main_loop_run(loop_);
      if (!ended_) {
        ended_ = true;  // the patience ran out
      } else {
        g_source_remove(timeout);
      }
    }
    return clicked_;
  }

  // The token the service handed over with the click, if any.
  const std::string& activation_token() const { return token_; }

 private:
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* member, GVariant* parameters, gpointer self) {
    auto* w = static_cast<ClickWait*>(self);
    if (w->ended_ || !w->id_) return;
    guint32 id = 0;
    if (g_strcmp0(member, "ActivationToken") == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      const gchar* token = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &token);
      if (id == *w->id_) w->token_ = token;
      return;
    }
    if (g_strcmp0(member, "ActionInvoked") == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      g_variant_get(parameters, "(u&s)", &id, nullptr);
      if (id != *w->id_) return;
      w->clicked_ = true;
    } else if (g_strcmp0(member, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      g_variant_get(parameters, "(uu)", &id, nullptr);
      if (id != *w->id_) return;
    } else {
      return;
    }
    w->ended_ = true;
    g_main_loop_quit(w->loop_);
  }

  GDBusConnection* bus_;
  GMainLoop* loop_;
  guint ids_[3] = {0, 0, 0};
  int count_ = 0;
  std::optional<uint32_t> id_;
  bool ended_ = false;
  bool clicked_ = false;
  std::string token_;
};

// Raises the program's window, or starts the program: the session bus starts
// it from its bus entry when it is not running. Where no entry is installed
// (a build run from its tree), this executable is started directly.
void open_program(GDBusConnection* bus, const std::string& token, std::ostream& err) {
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
  if (!token.empty()) {
    g_variant_builder_add(&platform, "{sv}", "activation-token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&platform, "{sv}", "desktop-startup-id", g_variant_new_string(token.c_str()));
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBusName, kBusPath, "org.freedesktop.Application", "Activate",
      g_variant_new("(a{sv})", &platform), nullptr, G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return;
  }
  g_error_free(error);
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  const std::string program = self.string();
  gchar* argv[] = {const_cast<gchar*>(program.c_str()), nullptr};
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    err << "无法启动 Quillory: " << one_line(error) << std::endl;
    g_error_free(error);
  }
}

}  // namespace

int check_reminders(std::ostream& err) {
  const std::optional<fs::path> dir = data_dir(current_home_sources());
  if (!dir) {
    err << "无法获取应用数据目录" << std::endl;
    return kExitCheckFailed;
  }
  // A user who never started the program has no store, and nothing is due:
  // the timer runs for every user, and creates nothing for them.
  const fs::path file = *dir / kDatabaseFile;
  std::error_code ec;
  if (!fs::exists(file, ec) && !ec) return 0;

  auto opened = Database::open(file.string());
  if (!opened.ok()) {
    err << opened.error() << std::endl;
    return kExitCheckFailed;
  }
  std::unique_ptr<Database> db = std::move(opened).value();
  if (db->reminder_notifications() == "off") return 0;
  const std::optional<dates::Date> today = dates::local_date(std::time(nullptr));
  if (!today) {
    err << "无法确定今天的日期" << std::endl;
    return kExitCheckFailed;
  }
  // Deciding what is due and claiming it is one write: a checker started
  // beside this one waits for it, then finds nothing left to announce.
  auto due = db->claim_due_reminders(*today);
  if (!due.ok()) {
    err << due.error().display() << std::endl;
    return kExitCheckFailed;
  }
  if (due->empty()) return 0;
  // Nothing sent: the claim is given back, and the next check tries again. A
  // claim that cannot be given back lapses on its own.
  auto not_sent = [&](const std::string& why) {
    err << why << std::endl;
    (void)db->release_reminders(due.value());
    return kExitCheckFailed;
  };

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    const std::string why = "无法发送桌面通知: 没有会话总线 (" + one_line(error) + ")";
    g_error_free(error);
    return not_sent(why);
  }
  int status = 0;
  if (auto server = find_notification_server(bus); !server.ok()) {
    status = not_sent(server.error());
  } else {
    ClickWait wait(bus, server->owner);
    const reminders::Notice notice = reminders::notice_for(due.value());
    auto sent = notify_sync(bus, server.value(), notice.title, notice.body);
    if (!sent.ok()) {
      status = not_sent(sent.error());
    } else if (Status recorded = db->record_announced(due.value()); !recorded.ok()) {
      // Shown but not recorded: once the claim lapses, a check announces the
      // same again.
      err << "通知已发送, 但无法记录: " << recorded.error().display() << std::endl;
      status = kExitCheckFailed;
    } else {
      db.reset();  // nothing holds the store while waiting for a click
      if (server->actions && wait.clicked(sent.value(), kClickPatience)) {
        open_program(bus, wait.activation_token(), err);
      }
    }
  }
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return status;
}

}  // namespace quillory::app
