// The session watch wired as the program wires it: a lock signal from either
// bus locks through the bridge's call queue, at once on the main thread and
// again behind the calls already waiting, while those calls run on the queue's
// worker. Private buses stand in for the system and session buses; the signals
// come from a thread of their own, sent by the connection that owns the
// service's name (logind's, the screen savers') or by another one, which is
// not heard whether it sends to everyone or to the watch alone. The ThreadSanitizer suite runs this too,
// with GDBus's thread, the queue's worker and the sender beside the main loop.

#include <gio/gio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command_queue.h"
#include "quillory/commands.h"
#include "quillory/db.h"
#include "harness.h"
#include "quillory/json.h"
#include "main_context.h"
#include "session_watch.h"

namespace {

using namespace std::chrono_literals;
using quillory::AppState;
using quillory::Database;
using quillory::Reply;
using quillory::app::CommandQueue;
using quillory::app::SessionWatch;

constexpr char kLocked[] = "应用已锁定";
constexpr char kPassword[] = R"({"password":"pw"})";

// A variable of the environment, put back as it was at the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

enum Bus { kSystem, kSession };

// Who sends a signal: the owner of the names below, or another connection, to
// everyone or to the watch's connection alone.
enum From { kOwner, kOther, kOtherToWatch };

// The names the owning connection holds on each bus.
const std::vector<const char*> kOwnedNames[] = {
    {"org.freedesktop.login1"},
    {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"},
};

struct Signal {
  Bus bus;
  const char* path;
  const char* interface;
  const char* member;
  std::optional<bool> arg;
  bool locks;
  From from = kOwner;
};

// XDG_SESSION_ID is 2 below, so this session's object is .../_32.
const Signal kSignals[] = {
    {kSystem, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", true, true},
    {kSystem, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", false, false},
    {kSystem, "/org/freedesktop/login1/session/_32", "org.freedesktop.login1.Session", "Lock", {}, true},
    {kSystem, "/org/freedesktop/login1/session/_33", "org.freedesktop.login1.Session", "Lock", {}, false},
    {kSession, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", true, true},
    {kSession, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", false, false},
    {kSession, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", true, true},
    {kSystem, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", true, false, kOther},
    {kSystem, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", true, false, kOtherToWatch},
    {kSystem, "/org/freedesktop/login1/session/_32", "org.freedesktop.login1.Session", "Lock", {}, false, kOther},
    {kSystem, "/org/freedesktop/login1/session/_32", "org.freedesktop.login1.Session", "Lock", {}, false, kOtherToWatch},
    {kSession, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", true, false, kOther},
    {kSession, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", true, false, kOtherToWatch},
};

// Sent by the test after a batch of signals: once the watch's connection has
// delivered it, everything sent before on that bus has been handled.
const Signal kMarks[] = {
    {kSystem, "/", "com.vantora.quillory.Test", "Mark", {}, false},
    {kSession, "/", "com.vantora.quillory.Test", "Mark", {}, false},
};

GDBusConnection* connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  EXPECT_NE(c, nullptr) << address << ": " << (error != nullptr ? error->message : "");
  g_clear_error(&error);
  return c;
}

// A store and the queue serving it, the two buses, the connections the watch
// shares with this test (g_bus_get hands out one per bus) and a connection of
// its own per bus to send from.
class SessionWatchTest : public testing::Test {
 protected:
  SessionWatchTest() {
    auto db = Database::open((tmp_.path() / "quorvel.db").string());
    EXPECT_TRUE(db.ok());
    state_ = std::make_unique<AppState>(std::move(db).value());
    queue_.emplace();
    queue_->start(*state_);

    for (Bus bus : {kSystem, kSession}) {
      GError* error = nullptr;
      shared_[bus] = g_bus_get_sync(bus == kSystem ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION,
                                    nullptr, &error);
      EXPECT_NE(shared_[bus], nullptr) << (error != nullptr ? error->message : "");
      g_clear_error(&error);
      if (shared_[bus] == nullptr) continue;
      // The bus daemons stop before this process does.
      g_dbus_connection_set_exit_on_close(shared_[bus], FALSE);
      marks_id_[bus] = g_dbus_connection_signal_subscribe(
          shared_[bus], nullptr, kMarks[bus].interface, kMarks[bus].member, kMarks[bus].path,
          nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             gpointer count) { ++*static_cast<int*>(count); },
          &marks_[bus], nullptr);
      const std::string& address = bus == kSystem ? system_bus_.address() : session_bus_.address();
      sender_[bus] = connect(address);
      other_[bus] = connect(address);
      for (const char* name : kOwnedNames[bus]) own(sender_[bus], name);
    }
  }

  static void own(GDBusConnection* c, const char* name) {
    if (c == nullptr) return;
    GVariant* reply = g_dbus_connection_call_sync(
        c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(reply, nullptr) << name;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    EXPECT_EQ(result, 1u) << name << " is not ours";
  }

  static void release(GDBusConnection* c, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    ASSERT_NE(reply, nullptr) << name;
    g_variant_unref(reply);
  }

  ~SessionWatchTest() override {
    watch_.reset();
    queue_.reset();  // answers not yet delivered are dropped, not run
    for (Bus bus : {kSystem, kSession}) {
      if (shared_[bus] != nullptr) {
        g_dbus_connection_signal_unsubscribe(shared_[bus], marks_id_[bus]);
        g_object_unref(shared_[bus]);
      }
      if (sender_[bus] != nullptr) g_object_unref(sender_[bus]);
      if (other_[bus] != nullptr) g_object_unref(other_[bus]);
    }
    // Signals still on their way hold the connections until delivered.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  bool connected() const {
    return shared_[kSystem] && shared_[kSession] && sender_[kSystem] && sender_[kSession] &&
           other_[kSystem] && other_[kSession];
  }

  // Any thread: the connections are safe to share.
  void emit(const Signal& s) {
    GError* error = nullptr;
    GVariant* args = s.arg ? g_variant_new("(b)", *s.arg) : nullptr;
    GDBusConnection* from = s.from == kOwner ? sender_[s.bus] : other_[s.bus];
    const char* to =
        s.from == kOtherToWatch ? g_dbus_connection_get_unique_name(shared_[s.bus]) : nullptr;
    EXPECT_TRUE(g_dbus_connection_emit_signal(from, to, s.path, s.interface, s.member, args,
                                              &error))
        << s.member << ": " << (error != nullptr ? error->message : "");
    g_clear_error(&error);
  }

  // Once this returns, the bus has taken every match rule `bus`'s shared
  // connection asked for before: it serves one connection's calls in order.
  void round_trip(Bus bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        shared_[bus], "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }

  // Runs the main context until `done` holds; fails after the patience.
  void run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds patience = qtest::kPatience) {
    ASSERT_TRUE(qtest::iterate_until(done, patience)) << "not done within the patience";
  }

  // Returns once the watch locks on `s`, sending it again every 50 ms until
  // then: the watch joins the buses in the background.
  void until_heard(const Signal& s) {
    const int before = locks_;
    for (int tries = 0; locks_ == before; ++tries) {
      ASSERT_LT(tries, 1200) << "the watch never heard " << s.member;
      emit(s);
      qtest::iterate_until([&] { return locks_ != before; }, 50ms);
    }
  }

  // Marks both buses from both senders and waits for the marks and for every
  // lock made so far.
  void settle() {
    const int want[2] = {marks_[kSystem] + 2, marks_[kSession] + 2};
    for (Signal mark : kMarks) {
      emit(mark);
      mark.from = kOther;
      emit(mark);
    }
    run_until([&] {
      return marks_[kSystem] >= want[kSystem] && marks_[kSession] >= want[kSession] &&
             locked_ == locks_;
    });
  }

  // What app.cc's lock_and_notify does, counted: the queue locks at once and
  // again after the calls before; `locked_` counts the second locks.
  void on_lock() {
    ++locks_;
    submitted_at_lock_.push_back(submitted_);
    queue_->lock([this] {
      ++locked_;
      answered_at_locked_.push_back(answered_);
    });
  }

  qtest::Bus system_bus_;
  qtest::Bus session_bus_;
  ScopedEnv system_env_{"DBUS_SYSTEM_BUS_ADDRESS", system_bus_.address()};
  ScopedEnv session_env_{"DBUS_SESSION_BUS_ADDRESS", session_bus_.address()};
  ScopedEnv session_id_env_{"XDG_SESSION_ID", "2"};
  qtest::TempDir tmp_;
  std::unique_ptr<AppState> state_;
  std::optional<CommandQueue> queue_;
  GDBusConnection* shared_[2] = {nullptr, nullptr};
  GDBusConnection* sender_[2] = {nullptr, nullptr};  // owns kOwnedNames
  GDBusConnection* other_[2] = {nullptr, nullptr};
  guint marks_id_[2] = {0, 0};
  int marks_[2] = {0, 0};
  std::unique_ptr<SessionWatch> watch_;

  int locks_ = 0;
  int locked_ = 0;
  int submitted_ = 0;
  int answered_ = 0;
  std::vector<int> submitted_at_lock_;
  std::vector<int> answered_at_locked_;
};

// Unlocks and guarded calls stream through the queue while lock signals of
// every kind, and signals that must not lock, arrive from both buses. Once the
// last lock signal has been handled no call is sent any more: whatever was
// still waiting or running then, the program ends locked.
TEST_F(SessionWatchTest, EndsLockedAfterTheLastLockSignalWhileCallsStream) {
  ASSERT_TRUE(connected());
  std::optional<Reply> setup;
  queue_->submit("setup_master_password", kPassword, [&](const Reply& r) { setup = r; });
  run_until([&] { return setup.has_value(); });
  ASSERT_EQ(*setup, (Reply{true, "null"}));

  watch_ = std::make_unique<SessionWatch>([this] { on_lock(); });
  // Each bus's subscriptions are made together, so one signal heard per bus
  // means all are made; the round trips then put them in force.
  ASSERT_NO_FATAL_FAILURE(until_heard(kSignals[0]));
  ASSERT_NO_FATAL_FAILURE(until_heard(kSignals[4]));
  ASSERT_NO_FATAL_FAILURE(round_trip(kSystem));
  ASSERT_NO_FATAL_FAILURE(round_trip(kSession));
  ASSERT_NO_FATAL_FAILURE(settle());
  locks_ = locked_ = 0;
  submitted_at_lock_.clear();
  answered_at_locked_.clear();

  // Every kind three times, in a shuffled order.
  std::mt19937 random(20240611);
  std::vector<const Signal*> signals;
  for (int i = 0; i < 3; ++i) {
    for (const Signal& s : kSignals) signals.push_back(&s);
  }
  std::shuffle(signals.begin(), signals.end(), random);
  std::vector<int> pauses_ms;
  for (size_t i = 0; i < signals.size(); ++i) pauses_ms.push_back(static_cast<int>(random() % 31));
  int want_locks = 0;
  for (const Signal* s : signals) want_locks += s->locks ? 1 : 0;

  // Two calls waiting at all times until the last lock signal is handled.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"unlock", kPassword},
      {"get_all_subscriptions", "{}"},
      {"create_subscription", ""},
      {"unlock", kPassword},
      {"get_dashboard", "{}"},
      {"export_data", "{}"},
  };
  int in_flight = 0, unlocks = 0, guarded_ok = 0, guarded_locked = 0;
  // For the sender: answers so far, and whether calls still go out.
  std::atomic<int> progress{0};
  std::atomic<bool> calls_stopped{false};
  std::function<void()> submit_next = [&] {
    const auto& [command, fixed_args] = calls[submitted_ % calls.size()];
    std::string args = fixed_args;
    if (command == "create_subscription") {
      quillory::Subscription s;
      s.id = "s" + std::to_string(submitted_);
      s.name = "Service " + s.id;
      s.category = "流媒体";
      s.price = 15.0;
      s.cycle = "monthly";
      s.currency = "¥";
      s.next_billing_date = "2026-03-01";
      s.remind_days = 3;
      s.status = "active";
      s.created_at = s.updated_at = "2026-01-01T08:00:00.000Z";
      args = R"({"subscription":)" + quillory::to_json(s) + "}";
    }
    ++submitted_;
    ++in_flight;
    queue_->submit(command, args, [&, command](const Reply& r) {
      ++answered_;
      --in_flight;
      if (command == "unlock") {
        EXPECT_EQ(r, (Reply{true, "null"}));
        ++unlocks;
      } else if (r.ok) {
        ++guarded_ok;
      } else {
        EXPECT_EQ(r.body, kLocked) << command;
        ++guarded_locked;
      }
      progress = answered_;
      if (locks_ < want_locks) submit_next();
    });
  };
  submit_next();
  submit_next();

  // Each signal waits for another answer, so calls run between signals however
  // slow the machine, then lands 0–30 ms into the calls that follow.
  std::thread sender([&, signals, pauses_ms] {
    for (size_t i = 0; i < signals.size(); ++i) {
      const int seen = progress;
      while (progress == seen && !calls_stopped) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(pauses_ms[i]));
      emit(*signals[i]);
    }
  });
  // Each signal waits for an answer and a third of the calls are unlocks (two
  // Argon2id runs each): under TSan on a busy machine the run takes minutes.
  run_until([&] { return locks_ >= want_locks; }, 4 * qtest::kPatience);
  calls_stopped = true;
  sender.join();
  settle();
  run_until([&] { return in_flight == 0; });

  // One lock per lock signal, none for the others.
  EXPECT_EQ(locks_, want_locks);
  EXPECT_EQ(locked_, locks_);
  // Each lock was reported after the answers of the calls sent before it.
  ASSERT_EQ(answered_at_locked_.size(), submitted_at_lock_.size());
  for (size_t i = 0; i < submitted_at_lock_.size(); ++i) {
    EXPECT_GE(answered_at_locked_[i], submitted_at_lock_[i]) << "lock " << i;
  }
  EXPECT_GT(unlocks, 0);
  EXPECT_FALSE(state_->is_unlocked());
  std::optional<Reply> after;
  queue_->submit("get_settings", "{}", [&](const Reply& r) { after = r; });
  run_until([&] { return after.has_value(); });
  EXPECT_EQ(*after, (Reply{false, kLocked}));
  RecordProperty("unlocks", unlocks);
  RecordProperty("guarded_ok", guarded_ok);
  RecordProperty("guarded_locked", guarded_locked);
}

// The screen saver is replaced: once the name has a new owner, that owner is
// heard and the old one no longer is.
TEST_F(SessionWatchTest, FollowsTheScreenSaversNameToItsNewOwner) {
  ASSERT_TRUE(connected());
  watch_ = std::make_unique<SessionWatch>([this] { on_lock(); });
  Signal active = kSignals[4];
  ASSERT_NO_FATAL_FAILURE(until_heard(active));

  release(sender_[kSession], "org.freedesktop.ScreenSaver");
  own(other_[kSession], "org.freedesktop.ScreenSaver");
  active.from = kOther;
  ASSERT_NO_FATAL_FAILURE(until_heard(active));
  ASSERT_NO_FATAL_FAILURE(settle());
  const int locks = locks_;
  active.from = kOwner;
  emit(active);
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(locks_, locks) << "the screen saver's old owner was heard";
}

}  // namespace
