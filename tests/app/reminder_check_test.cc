// quillory --check-reminders as the real program, against a private session
// bus on which the test runs a small notification service of its own (GDBus,
// on a thread of its own) that records every Notify call. The store is a real
// file in the data directory the program reads from its environment; the
// dates are relative to today's local date.

#include <gio/gio.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quillory/dates.h"
#include "quillory/db.h"
#include "harness.h"
#include "quillory/models.h"
#include "private_bus.h"

namespace {

using namespace std::chrono_literals;
using qtest::Child;
using qtest::Env;
using qtest::fs::path;
using quillory::Database;
using quillory::Subscription;

constexpr char kNotificationsXml[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  </interface>
</node>)";

constexpr char kApplicationXml[] = R"(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" direction="in"/></method>
  </interface>
</node>)";

struct Notice {
  std::string app_name;
  std::string title;
  std::string body;
  std::string desktop_entry;
  std::vector<std::string> actions;
};

// The desktop's notification service as the test plays it. After answering
// Notify it either closes the notification at once (so the checker stops
// waiting for a click), or clicks it, or has another connection on the bus
// click it before closing it itself. With `own_program_name` it also stands
// in for the running program, counting Activate calls. It can be told to
// refuse Notify, and to say that it reads markup in the body.
class FakeNotifications {
 public:
  enum class After { kClose, kClick, kOtherClicks };

  FakeNotifications(const std::string& address, After after, bool own_program_name = false)
      : after_(after), own_program_name_(own_program_name) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return ready_; });
  }
  ~FakeNotifications() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

  std::vector<Notice> notices() const {
    std::lock_guard lock(mu_);
    return notices_;
  }
  int activations() const {
    std::lock_guard lock(mu_);
    return activations_;
  }
  void refuse(bool on) {
    std::lock_guard lock(mu_);
    refuse_ = on;
  }
  void read_body_markup(bool on) {
    std::lock_guard lock(mu_);
    body_markup_ = on;
  }

 private:
  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = connect(address);
    other_ = connect(address);
    GDBusNodeInfo* notifications = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
    GDBusNodeInfo* application = g_dbus_node_info_new_for_xml(kApplicationXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                      notifications->interfaces[0], &vtable, this, nullptr, nullptr);
    own(bus, "org.freedesktop.Notifications");
    if (own_program_name_) {
      g_dbus_connection_register_object(bus, "/com/vantora/quillory", application->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      own(bus, "com.vantora.quillory");
    }
    {
      std::lock_guard lock(mu_);
      bus_ = bus;
      ready_ = true;
    }
    changed_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_object_unref(other_);
    g_dbus_node_info_unref(notifications);
    g_dbus_node_info_unref(application);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static GDBusConnection* connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  static void own(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }

  static void on_method(GDBusConnection* bus, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
    auto* f = static_cast<FakeNotifications*>(self);
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      std::lock_guard lock(f->mu_);
      const gchar* caps[] = {"actions", "body", f->body_markup_ ? "body-markup" : nullptr, nullptr};
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(^as)", const_cast<gchar**>(caps)));
      return;
    }
    if (g_strcmp0(method, "Activate") == 0) {
      {
        std::lock_guard lock(f->mu_);
        ++f->activations_;
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    Notice n;
    const gchar *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &title, &body,
                  &actions, &hints, &timeout);
    n.app_name = app;
    n.title = title;
    n.body = body;
    const gchar* action = nullptr;
    while (g_variant_iter_loop(actions, "&s", &action)) n.actions.push_back(action);
    g_variant_iter_free(actions);
    const gchar* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) n.desktop_entry = entry;
    g_variant_unref(hints);
    guint32 id = 0;
    {
      std::lock_guard lock(f->mu_);
      if (f->refuse_) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "too many notifications");
        return;
      }
      f->notices_.push_back(n);
      id = static_cast<guint32>(f->notices_.size());
    }
    const std::string caller = g_dbus_method_invocation_get_sender(invocation);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    if (f->after_ == After::kOtherClicks) {
      // To everyone and to the caller alone; the caller's peer ping returns
      // once both reached it, so they come before the service's own closing.
      for (const char* to : {static_cast<const char*>(nullptr), caller.c_str()}) {
        g_dbus_connection_emit_signal(f->other_, to, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, "default"), nullptr);
      }
      GVariant* pong = g_dbus_connection_call_sync(
          f->other_, caller.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      EXPECT_NE(pong, nullptr);
      if (pong != nullptr) g_variant_unref(pong);
    }
    if (f->after_ == After::kClick) {
      g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "ActionInvoked",
                                    g_variant_new("(us)", id, "default"), nullptr);
    }
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "NotificationClosed",
                                  g_variant_new("(uu)", id, f->after_ == After::kClick ? 2u : 1u),
                                  nullptr);
  }

  const After after_;
  const bool own_program_name_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* other_ = nullptr;  // a program on the bus that is not the service
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool ready_ = false;                // GUARDED_BY(mu_)
  GDBusConnection* bus_ = nullptr;    // GUARDED_BY(mu_)
  std::vector<Notice> notices_;       // GUARDED_BY(mu_)
  int activations_ = 0;               // GUARDED_BY(mu_)
  bool refuse_ = false;               // GUARDED_BY(mu_)
  bool body_markup_ = false;          // GUARDED_BY(mu_)
};

std::string day(int offset) {
  const auto today = quillory::dates::local_date(std::time(nullptr));
  return quillory::dates::format(*quillory::dates::add_days(*today, offset));
}

// A deadline's date as a Chinese notice writes it, with when it is in words.
std::string when(int offset) {
  const std::string words =
      offset == 0 ? "今天" : offset == 1 ? "明天" : std::to_string(offset) + " 天后";
  return day(offset) + "（" + words + "）";
}

Subscription record(const std::string& name, int days_ahead, int remind_days,
                    const std::string& status = "active") {
  Subscription s;
  s.id = "id-" + name;
  s.name = name;
  s.category = "其他";
  s.price = 15;
  s.cycle = "monthly";
  s.currency = "¥";
  s.next_billing_date = day(days_ahead);
  s.remind_days = remind_days;
  s.status = status;
  s.created_at = "2026-01-01T00:00:00.000Z";
  s.updated_at = s.created_at;
  return s;
}

Subscription weekly(const std::string& name, int days_ahead, int remind_days) {
  Subscription s = record(name, days_ahead, remind_days);
  s.cycle = "weekly";
  return s;
}

struct CheckRun {
  int status = -1;
  std::string err;
};

// A home with a data directory, a private session bus and the checker.
class CheckerTest : public ::testing::Test {
 protected:
  path data_home() const { return tmp_.path() / "data"; }
  path store() const { return data_home() / "com.vantora.quillory" / "quorvel.db"; }

  std::unique_ptr<Database> open() {
    auto db = Database::open(store().string());
    EXPECT_TRUE(db.ok());
    return std::move(db).value();
  }
  void add(const std::vector<Subscription>& records) {
    auto db = open();
    for (const Subscription& s : records) ASSERT_TRUE(db->create_subscription(s).ok()) << s.name;
  }
  std::vector<std::string> unannounced() {
    auto db = open();
    auto due = db->unannounced_due_reminders(*quillory::dates::local_date(std::time(nullptr)));
    std::vector<std::string> names;
    for (const auto& r : due.value()) names.push_back(r.record.name);
    return names;
  }

  // No display of any kind: the checker must not need one.
  Env env(const std::string& bus_address) const {
    Env env = {{"PATH", "/usr/bin:/bin"},
            {"LANG", "C.UTF-8"},
            {"HOME", (tmp_.path() / "home").string()},
            {"XDG_DATA_HOME", data_home().string()},
            {"XDG_RUNTIME_DIR", tmp_.path().string()},
            {"DBUS_SESSION_BUS_ADDRESS", bus_address}};
    for (const auto& [name, value] : locale_) env[name] = value;
    return env;
  }
  // A checker on its way, and where its standard error goes.
  struct Started {
    std::unique_ptr<Child> child;
    path err;
  };
  Started start_check(const std::string& bus_address) {
    static int count = 0;
    const path err = tmp_.path() / ("check-" + std::to_string(++count) + ".err");
    return {std::make_unique<Child>(std::vector<std::string>{QUILLORY_BINARY, "--check-reminders"},
                                    env(bus_address), path{}, err),
            err};
  }
  static CheckRun finish(Started& started) {
    CheckRun r;
    if (auto status = started.child->wait_exit(60s)) r.status = *status;
    r.err = qtest::read_file(started.err);
    return r;
  }
  CheckRun check(const std::string& bus_address) {
    Started started = start_check(bus_address);
    return finish(started);
  }
  CheckRun check() { return check(bus_.address()); }

  qtest::TempDir tmp_;
  qtest::Bus bus_;
  Env locale_;  // the desktop's language settings, over LANG=C.UTF-8
};

// Writes the store as another program would: the contract's terms are set
// in their columns.
void exec_sql(const path& store, const std::string& sql) {
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &conn), SQLITE_OK);
  sqlite3_busy_timeout(conn, 5000);
  EXPECT_EQ(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(conn);
  sqlite3_close(conn);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// Which records are due by their remind_days, status and date, announced in
// one notification; a second run announces nothing; a renewed date is
// announced again.
TEST_F(CheckerTest, AnnouncesWhatIsNewlyDueOncePerDate) {
  add({record("ahead3-remind3", 3, 3), record("ahead3-remind2", 3, 2), record("today", 0, 0),
       record("negative-remind", 0, -5), record("yesterday", -1, 30),
       record("paused", 1, 7, "paused"), record("cancelled", 1, 7, "cancelled"),
       record("far", 40, 7), weekly("weekly", 0, 7)});
  FakeNotifications service(bus_.address(), FakeNotifications::After::kClose);

  CheckRun first = check();
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  ASSERT_EQ(service.notices().size(), 1u);
  const Notice n = service.notices()[0];
  EXPECT_EQ(n.title, "4 个订阅即将续费");
  std::vector<std::string> body = lines(n.body);
  std::sort(body.begin(), body.end());
  EXPECT_EQ(body, (std::vector<std::string>{"ahead3-remind3 ¥15 " + when(3),
                                            "negative-remind ¥15 " + when(0), "today ¥15 " + when(0),
                                            "weekly ¥15 " + when(0)}));
  EXPECT_EQ(n.app_name, "Quillory");
  EXPECT_EQ(n.desktop_entry, "com.vantora.quillory");
  EXPECT_NE(std::find(n.actions.begin(), n.actions.end(), "default"), n.actions.end());
  EXPECT_TRUE(unannounced().empty());

  CheckRun second = check();
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(service.notices().size(), 1u) << "announced twice for the same date";

  // Renewed, or its date edited: the next date, once due, is announced
  // again; and a record whose reminder window now reaches today joins them.
  {
    auto db = open();
    ASSERT_TRUE(db->renew_subscription("id-weekly").ok());
    ASSERT_TRUE(db->update_subscription(record("today", 2, 2)).ok());
    ASSERT_TRUE(db->update_subscription(record("ahead3-remind2", 3, 3)).ok());
  }
  CheckRun third = check();
  EXPECT_EQ(third.status, 0) << third.err;
  ASSERT_EQ(service.notices().size(), 2u);
  EXPECT_EQ(service.notices()[1].title, "3 个订阅即将续费");
  body = lines(service.notices()[1].body);
  std::sort(body.begin(), body.end());
  EXPECT_EQ(body, (std::vector<std::string>{"ahead3-remind2 ¥15 " + when(3), "today ¥15 " + when(2),
                                            "weekly ¥15 " + when(7)}));
}

// Each deadline says what it is: a trial's end, a cancel-by date, a renewal;
// a purchase made once is never announced. Each lead of a deadline is
// announced once: the days passing are played by moving the deadline and its
// entry in the store nearer together.
TEST_F(CheckerTest, EachDeadlineKindAndEachLeadOnce) {
  Subscription trial = record("Music", 3, 3);
  Subscription notice = record("Gym", 31, 3);
  Subscription once = record("Lifetime", 1, 3);
  once.cycle = "once";
  add({record("Netflix", 7, 3), trial, notice, once});
  exec_sql(store(),
                  "UPDATE subscriptions SET extra_reminders = '7,1' WHERE name = 'Netflix';"
                  "UPDATE subscriptions SET trial_ends = '" + day(2) + "' WHERE name = 'Music';"
                  "UPDATE subscriptions SET notice_days = 30 WHERE name = 'Gym'");
  FakeNotifications service(bus_.address(), FakeNotifications::After::kClose);

  EXPECT_EQ(check().status, 0);
  ASSERT_EQ(service.notices().size(), 1u);
  EXPECT_EQ(service.notices()[0].title, "3 个订阅需要留意");
  std::vector<std::string> body = lines(service.notices()[0].body);
  std::sort(body.begin(), body.end());
  EXPECT_EQ(body, (std::vector<std::string>{
                      "Gym 需在 " + when(1) + " 前取消，否则将于 " + day(31) + " 续费",
                      "Music 试用将于 " + when(2) + " 结束，之后按 ¥15/月 扣费",
                      "Netflix ¥15 " + when(7)}));
  EXPECT_EQ(check().status, 0);
  EXPECT_EQ(service.notices().size(), 1u) << "announced twice";

  // Four days on, Netflix's lead of 3 days has come; two more, that of 1.
  for (const auto& [ahead, was] : {std::pair{3, 7}, std::pair{1, 3}}) {
    exec_sql(store(), "UPDATE subscriptions SET next_billing_date = '" + day(ahead) +
                                 "' WHERE name = 'Netflix';"
                                 "UPDATE announced_reminders SET billing_date = '" +
                                 day(ahead) + "' WHERE billing_date = '" + day(was) + "'");
    EXPECT_EQ(check().status, 0);
    ASSERT_EQ(service.notices().size(), ahead == 3 ? 2u : 3u);
    EXPECT_EQ(service.notices().back().title, "Netflix 即将续费");
    EXPECT_EQ(service.notices().back().body, "Netflix ¥15 " + when(ahead));
    EXPECT_EQ(check().status, 0);
    EXPECT_EQ(service.notices().size(), ahead == 3 ? 2u : 3u) << "announced twice";
  }
}

TEST_F(CheckerTest, OneRecordIsNamedInTheTitle) {
  add({record("Netflix", 1, 3)});
  FakeNotifications service(bus_.address(), FakeNotifications::After::kClose);
  EXPECT_EQ(check().status, 0);
  ASSERT_EQ(service.notices().size(), 1u);
  EXPECT_EQ(service.notices()[0].title, "Netflix 即将续费");
  EXPECT_EQ(service.notices()[0].body, "Netflix ¥15 " + when(1));
}

// The notice and the checker's own messages are in the stored language, or
// with "auto" in the desktop's; the desktop's decides nothing once the user
// has chosen.
TEST_F(CheckerTest, SpeaksTheStoredLanguageElseTheDesktops) {
  const struct {
    const char* preference;  // nullptr: never saved
    Env locale;
    bool english;
  } cases[] = {
      {nullptr, {}, false},
      {nullptr, {{"LANG", "en_US.UTF-8"}}, true},
      {"auto", {{"LANGUAGE", "zh_CN:en"}, {"LANG", "en_US.UTF-8"}}, false},
      {"auto", {{"LC_MESSAGES", "en_GB.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, true},
      {"zh-CN", {{"LANG", "en_US.UTF-8"}}, false},
      {"en", {{"LANGUAGE", "zh_CN:en"}, {"LANG", "zh_CN.UTF-8"}}, true},
      {"en", {{"LANG", "C"}}, true},
  };
  FakeNotifications service(bus_.address(), FakeNotifications::After::kClose);
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.preference ? c.preference : "(none)") + " / " +
                 (c.locale.empty() ? "LANG=C.UTF-8" : c.locale.rbegin()->second));
    std::filesystem::remove_all(store().parent_path());
    std::filesystem::create_directories(store().parent_path());
    add({record("Netflix", 1, 3)});
    if (c.preference != nullptr) {
      ASSERT_TRUE(open()->save_language(c.preference).ok());
    }
    locale_ = c.locale;

    CheckRun r = check();
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(service.notices().size(), ++sent);
    const Notice n = service.notices().back();
    EXPECT_EQ(n.title, c.english ? "Netflix renews soon" : "Netflix 即将续费");
    if (c.english) {
      EXPECT_TRUE(n.body.starts_with("Netflix ¥15 ") && n.body.ends_with(" (tomorrow)")) << n.body;
    } else {
      EXPECT_EQ(n.body, "Netflix ¥15 " + when(1));
    }
    EXPECT_EQ(n.actions.at(1), c.english ? "Open" : "打开");

    // A failure says why in the same language.
    add({record("Gym", 1, 3)});
    service.refuse(true);
    r = check();
    service.refuse(false);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.english ? "Cannot send the desktop notification: "
                                            : "无法发送桌面通知: "))
        << r.err;
  }
}

TEST_F(CheckerTest, OffSendsNothingAndRecordsNothing) {
  add({record("due", 1, 3)});
  ASSERT_TRUE(open()->save_reminder_notifications("off").ok());
  FakeNotifications service(bus_.address(), FakeNotifications::After::kClose);
  CheckRun r = check();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(service.notices().empty());
  EXPECT_EQ(unannounced(), std::vector<std::string>{"due"});

  ASSERT_TRUE(open()->save_reminder_notifications("on").ok());
  EXPECT_EQ(check().status, 0);
  EXPECT_EQ(service.notices().size(), 1u);
}

// Nothing can be sent: one line on standard error, status 1, nothing recorded
// and nothing left claimed, so the very next run announces it.
TEST_F(CheckerTest, NoBusNoServiceOrARefusalFailsAndRecordsNothing) {
  add({record("due", 1, 3)});
  std::optional<FakeNotifications> service;
  struct Case {
    const char* name;
    std::string address;
    bool service_refuses;  // else there is none
  };
  const Case cases[] = {
      {"no session bus", "unix:path=" + (tmp_.path() / "no-bus").string(), false},
      {"no notification service", bus_.address(), false},
      {"the service refuses", bus_.address(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.service_refuses) {
      service.emplace(bus_.address(), FakeNotifications::After::kClose);
      service->refuse(true);
    }
    CheckRun r = check(c.address);
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
    EXPECT_EQ(unannounced(), std::vector<std::string>{"due"});
  }
  service->refuse(false);
  EXPECT_EQ(check().status, 0);
  EXPECT_EQ(service->notices().size(), 1u);
}

// Two checkers started together on one store (as by the timer and by hand):
// whichever claims first announces, the other finds nothing left. Each round
// adds one newly due record.
TEST_F(CheckerTest, TwoCheckersAtOnceAnnounceOnce) {
  FakeNotifications service(bus_.address(), FakeNotifications::After::kClose);
  for (size_t round = 1; round <= 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    add({record("due" + std::to_string(round), 1, 3)});
    Started first = start_check(bus_.address());
    Started second = start_check(bus_.address());
    const CheckRun a = finish(first);
    const CheckRun b = finish(second);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(service.notices().size(), round);
  }
  EXPECT_TRUE(unannounced().empty());
}

// A server that reads markup in the body gets &, < and > escaped, so a name
// shows as it was typed; any other gets the text as it stands. The title is
// plain text for both.
TEST_F(CheckerTest, TheBodyIsEscapedOnlyForAServerThatReadsMarkup) {
  const std::string name = "AT&T <b>Plus</b>";
  const struct {
    bool markup;
    std::string body;
  } cases[] = {
      {false, name + " ¥15 " + when(1)},
      {true, "AT&amp;T &lt;b&gt;Plus&lt;/b&gt; ¥15 " + when(1)},
  };
  FakeNotifications service(bus_.address(), FakeNotifications::After::kClose);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].markup ? "body-markup" : "plain body");
    Subscription s = record(name, 1, 3);
    s.id = "markup-" + std::to_string(i);
    add({s});
    service.read_body_markup(cases[i].markup);
    EXPECT_EQ(check().status, 0);
    ASSERT_EQ(service.notices().size(), i + 1);
    EXPECT_EQ(service.notices()[i].title, name + " 即将续费");
    EXPECT_EQ(service.notices()[i].body, cases[i].body);
  }
}

// Nothing due needs no bus at all; a user without a store gets none made.
TEST_F(CheckerTest, NothingDueOrNoStoreNeedsNoBus) {
  const std::string nowhere = "unix:path=" + (tmp_.path() / "no-bus").string();
  CheckRun no_store = check(nowhere);
  EXPECT_EQ(no_store.status, 0) << no_store.err;
  EXPECT_FALSE(qtest::fs::exists(data_home())) << "the checker made a data directory";

  add({record("later", 10, 3), record("paused", 0, 0, "paused")});
  CheckRun nothing_due = check(nowhere);
  EXPECT_EQ(nothing_due.status, 0) << nothing_due.err;
  EXPECT_EQ(nothing_due.err, "");
}

// A click on the notification asks the running program (or the bus, which
// starts it) to come forward.
TEST_F(CheckerTest, ClickActivatesTheProgram) {
  add({record("due", 1, 3)});
  FakeNotifications service(bus_.address(), FakeNotifications::After::kClick,
                            /*own_program_name=*/true);
  CheckRun r = check();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(service.notices().size(), 1u);
  EXPECT_EQ(service.activations(), 1);
}

// A click signal from another program on the bus, sent to everyone and to the
// checker alone, is not the service's: the program is not started.
TEST_F(CheckerTest, AClickFromAnotherProgramIsIgnored) {
  add({record("due", 1, 3)});
  FakeNotifications service(bus_.address(), FakeNotifications::After::kOtherClicks,
                            /*own_program_name=*/true);
  CheckRun r = check();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(service.notices().size(), 1u);
  EXPECT_EQ(service.activations(), 0);
}

// The window and the checker on one store: the window announces at start
// what is due (its body escaped for a service that reads markup), the checker
// then finds it already announced, and what becomes due while the window is
// open is announced by the checker, once, without waiting on the window.
TEST(WindowAndChecker, ShareTheRecordOfWhatWasAnnounced) {
  qtest::Desktop desktop;
  const path store = desktop.data_dir() / "quorvel.db";
  {
    auto db = Database::open(store.string());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db.value()->create_subscription(record("<i>first</i> & co", 1, 3)).ok());
  }
  FakeNotifications service(desktop.session_bus().address(), FakeNotifications::After::kClose);
  service.read_body_markup(true);
  qtest::App app(desktop, desktop.env());
  ASSERT_TRUE(qtest::eventually([&] { return service.notices().size() == 1; }))
      << app.error_text();
  EXPECT_EQ(service.notices()[0].title, "<i>first</i> & co 即将续费");
  EXPECT_EQ(service.notices()[0].body, "&lt;i&gt;first&lt;/i&gt; &amp; co ¥15 " + when(1));
  // The window records after the service has answered.
  auto unannounced = [&] {
    auto db = Database::open(store.string());
    return db.value()->unannounced_due_reminders(*quillory::dates::local_date(std::time(nullptr)))
        .value()
        .size();
  };
  ASSERT_TRUE(qtest::eventually([&] { return unannounced() == 0; }));

  Env env = desktop.env();
  env.erase("DISPLAY");
  auto check = [&] {
    Child child({QUILLORY_BINARY, "--check-reminders"}, env, {}, desktop.root() / "check.err");
    return child.wait_exit(60s);
  };
  EXPECT_EQ(check(), 0) << qtest::read_file(desktop.root() / "check.err");
  EXPECT_EQ(service.notices().size(), 1u);

  {
    auto db = Database::open(store.string());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db.value()->create_subscription(record("second", 0, 0)).ok());
  }
  EXPECT_EQ(check(), 0) << qtest::read_file(desktop.root() / "check.err");
  ASSERT_EQ(service.notices().size(), 2u);
  EXPECT_EQ(service.notices()[1].title, "second 即将续费");
  EXPECT_FALSE(app.process().wait_exit(0ms)) << "the window ended: " << app.error_text();

  // The window answers Activate under the program's name, as a click on the
  // checker's notification asks it to.
  const qtest::Output activate = qtest::run(
      {"gdbus", "call", "--session", "--dest", "com.vantora.quillory", "--object-path",
       "/com/vantora/quillory", "--method", "org.freedesktop.Application.Activate", "{}"},
      env);
  EXPECT_EQ(activate.status, 0) << activate.out;
}

// A click when the program is not running: the checker asks the session bus
// for the program's name, and the bus starts it from its entry, as the one
// installed with the program does; the window comes up.
TEST(ClickOnTheNotification, StartsTheProgramThroughTheSessionBus) {
  qtest::Desktop desktop;
  {
    auto db = Database::open((desktop.data_dir() / "quorvel.db").string());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db.value()->create_subscription(record("due", 1, 3)).ok());
  }
  // A session bus that can start the program: the private configuration with
  // a service directory holding the program's entry.
  qtest::TempDir bus_dir;
  const path services = bus_dir.path() / "services";
  qtest::fs::create_directories(services);
  std::ofstream(services / "com.vantora.quillory.service")
      << "[D-BUS Service]\nName=com.vantora.quillory\nExec=" << QUILLORY_BINARY << "\n";
  std::string config = quillory::testing::private_bus_config(bus_dir.path().string());
  const std::string listen = "unix:dir=" + bus_dir.path().string();
  const std::string socket = (bus_dir.path() / "bus").string();
  config.replace(config.find(listen), listen.size(), "unix:path=" + socket);
  config.replace(config.find("</busconfig>"), 12,
                 "<servicedir>" + services.string() + "</servicedir>\n</busconfig>");
  std::ofstream(bus_dir.path() / "bus.conf") << config;
  Child daemon({"dbus-daemon", "--nofork", "--nopidfile",
                "--config-file=" + (bus_dir.path() / "bus.conf").string()},
               {{"PATH", "/usr/bin:/bin"}}, {}, bus_dir.path() / "bus.log");
  ASSERT_TRUE(qtest::eventually([&] { return qtest::fs::exists(socket); }));
  const std::string address = "unix:path=" + socket;

  // What a desktop session hands the bus for the programs it starts.
  Env env = desktop.env();
  env["DBUS_SESSION_BUS_ADDRESS"] = address;
  std::vector<std::string> update{"dbus-update-activation-environment"};
  for (const char* name : {"DISPLAY", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                           "XDG_RUNTIME_DIR", "NO_AT_BRIDGE", "GSETTINGS_BACKEND", "LANG",
                           "DBUS_SYSTEM_BUS_ADDRESS"}) {
    update.push_back(std::string(name) + "=" + env[name]);
  }
  ASSERT_EQ(qtest::run(update, env).status, 0);

  FakeNotifications service(address, FakeNotifications::After::kClick);
  Env checker_env = env;
  checker_env.erase("DISPLAY");
  Child checker({QUILLORY_BINARY, "--check-reminders"}, checker_env, {},
                desktop.root() / "check.err");
  EXPECT_EQ(checker.wait_exit(90s), 0) << qtest::read_file(desktop.root() / "check.err");
  const std::optional<std::string> window = desktop.find_window();
  ASSERT_TRUE(window) << qtest::read_file(bus_dir.path() / "bus.log");
  // The started window finds the renewal already announced.
  EXPECT_EQ(service.notices().size(), 1u);

  const qtest::Output pid = desktop.x({"xdotool", "getwindowpid", *window});
  if (pid.status == 0 && std::atoi(pid.out.c_str()) > 0) kill(std::atoi(pid.out.c_str()), SIGKILL);
}

}  // namespace
