#include "reminder_check.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "data_dir.h"
#include "quillory/db.h"
#include "quillory/identity.h"
#include "notifications.h"
#include "notifier.h"
#include "quillory/rates.h"
#include "quillory/reminders.h"

namespace quillory::app {

namespace {

namespace fs = std::filesystem;

// Runs the main context until `ended` is set, or `patience` runs out.
void wait_until(const bool& ended, std::chrono::milliseconds patience) {
  bool out_of_patience = false;
  const guint timeout = g_timeout_add(
      static_cast<guint>(patience.count()),
      +[](gpointer out) {
        *static_cast<bool*>(out) = true;
        return G_SOURCE_REMOVE;
      },
      &out_of_patience);
  while (!ended && !out_of_patience) g_main_context_iteration(nullptr, TRUE);
  if (!out_of_patience) g_source_remove(timeout);
}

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
    err << "无法启动 " << kProductName << ": " << one_line(error) << std::endl;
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
  // The daily rate update, when it is turned on: its failure is one line and
  // the reminders go on.
  if (auto updated = rates::daily_update(*db); updated && !updated->ok()) {
    err << updated->error() << std::endl;
  }
  auto claim = reminders::claim_due(*db);
  if (!claim.ok()) {
    err << claim.error() << std::endl;
    return kExitCheckFailed;
  }
  if (claim->empty()) return 0;
  // Nothing sent: the claim is given back, and the next check tries again. A
  // claim that cannot be given back lapses on its own.
  auto not_sent = [&](const std::string& why) {
    err << why << std::endl;
    (void)claim->settle(*db, /*sent=*/false);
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
    bool ended = false;
    bool clicked = false;
    std::string token;
    Notifier notifier(
        bus,
        [&](uint32_t, bool click, const std::string& click_token) {
          ended = true;
          clicked = click;
          token = click_token;
        },
        server->owner);
    const reminders::Notice notice = claim->notice();
    auto sent = notifier.send(server.value(), notice.title, notice.body);
    if (!sent.ok()) {
      status = not_sent(sent.error());
    } else if (Status recorded = claim->settle(*db, /*sent=*/true); !recorded.ok()) {
      // Shown but not recorded: once the claim lapses, a check announces the
      // same again.
      err << "通知已发送, 但无法记录: " << recorded.error().display() << std::endl;
      status = kExitCheckFailed;
    } else {
      db.reset();  // nothing holds the store while waiting for a click
      if (server->actions) {
        wait_until(ended, kClickPatience);
        if (clicked) open_program(bus, token, err);
      }
    }
  }
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return status;
}

}  // namespace quillory::app
