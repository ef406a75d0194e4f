// The parts of the program that need no window: where the data lives, and
// the queue that serves bridge calls off the main thread.

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_queue.h"
#include "quillory/commands.h"
#include "data_dir.h"
#include "quillory/db.h"
#include "quillory/rates.h"
#include "../core/loopback_server.h"
#include "harness.h"
#include "main_context.h"

namespace {

using quillory::AppState;
using quillory::Database;
using quillory::Reply;
using quillory::app::CommandQueue;
using quillory::app::HomeSources;

// Each case gives the XDG data home, HOME and the passwd home, in that order. An XDG value that is
// empty or relative is passed over and HOME is tried, but a HOME that is set and unusable ends the
// search: {unset, "", "/var/lib/u"} gives no directory even though the passwd entry is a good one.
TEST(DataDir, FollowsXdgThenHomeThenPasswd) {
  struct Case {
    const char* name;
    HomeSources sources;
    std::optional<std::string> want;
  };
  // Unset and empty are different inputs: with no HOME the passwd entry is used, with an empty
  // HOME it is not.
  const std::optional<std::string> unset;
  const Case cases[] = {
      {"xdg data home wins", {"/x/data", "/home/u", unset}, "/x/data/com.vantora.quillory"},
      {"relative xdg is ignored", {"data", "/home/u", unset},
       "/home/u/.local/share/com.vantora.quillory"},
      {"empty xdg is ignored", {"", "/home/u", unset}, "/home/u/.local/share/com.vantora.quillory"},
      {"home", {unset, "/home/u", unset}, "/home/u/.local/share/com.vantora.quillory"},
      {"passwd when HOME is unset", {unset, unset, "/var/lib/u"},
       "/var/lib/u/.local/share/com.vantora.quillory"},
      {"empty HOME is unknown, not replaced", {unset, "", "/var/lib/u"}, unset},
      {"relative HOME is unknown", {unset, "home/u", "/var/lib/u"}, unset},
      {"no HOME and no passwd entry", {unset, unset, unset}, unset},
      {"relative passwd entry", {unset, unset, "u"}, unset},
  };
  for (const Case& c : cases) {
    std::optional<std::filesystem::path> got = quillory::app::data_dir(c.sources);
    if (c.want) {
      EXPECT_EQ(got, std::filesystem::path(*c.want)) << c.name;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.name;
    }
  }
}

// A store in a temporary directory, and the main loop of this thread.
class QueueTest : public testing::Test {
 protected:
  // A queue made in a test body is destroyed before the fixture, so its worker has ended before
  // `state_` goes; `state_` in turn goes before `tmp_`, which holds its database file.
  QueueTest() {
    auto db = Database::open((tmp_.path() / "quorvel.db").string());
    EXPECT_TRUE(db.ok());
    state_ = std::make_unique<AppState>(std::move(db).value());
  }

  // Runs the main context until `done` holds; fails after the patience.
  void run_until(const std::function<bool()>& done) {
    ASSERT_TRUE(qtest::iterate_until(done, qtest::kPatience)) << "no answer within the patience";
  }

  qtest::TempDir tmp_;
  std::unique_ptr<AppState> state_;
};

TEST_F(QueueTest, ServesInArrivalOrderAndAnswersOnTheMainThread) {
  CommandQueue queue;
  queue.start(*state_);
  struct Answered {
    std::string command;
    Reply reply;
    std::thread::id thread;
  };
  std::vector<Answered> answers;
  // The same command shows the state changing: get_settings is refused before the password is set
  // and answered after, since setup leaves the store unlocked. The last two calls follow the lock,
  // so they show that an unknown command is reported as such and that the password check is
  // answered while locked.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"get_settings", "{}"},
      {"setup_master_password", R"({"password":"correct horse"})"},
      {"get_settings", ""},
      {"lock", "{}"},
      {"nope", "{}"},
      {"check_has_master_password", "{}"},
  };
  for (const auto& [command, args] : calls) {
    queue.submit(command, args, [&answers, command](const Reply& r) {
      answers.push_back({command, r, std::this_thread::get_id()});
    });
  }
  // The callbacks run inside this wait, on this thread, so `answers` needs no mutex.
  run_until([&] { return answers.size() == calls.size(); });

  const std::vector<Reply> want = {
      {false, "应用已锁定"},
      {true, "null"},
      {true, R"({"auto_lock_minutes":5,"default_currency":"¥","remind_days":3})"},
      {true, "null"},
      {false, "Command nope not found"},
      {true, "true"},
  };
  // A failed assertion in run_until returns only from run_until, so the size is checked again
  // before the answers are indexed.
  ASSERT_EQ(answers.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(answers[i].command, calls[i].first);
    EXPECT_EQ(answers[i].reply, want[i]) << calls[i].first;
    EXPECT_EQ(answers[i].thread, std::this_thread::get_id());
  }
}

// A download that hangs holds up no other call: the page keeps working while
// the rates are fetched.
TEST_F(QueueTest, ADownloadWaitingOnTheNetworkHoldsUpNoOtherCall) {
  quillory::testing::LoopbackServer server([](const std::string&) {
    quillory::testing::Response hang;
    // More than the first bytes it sends before it stops.
    hang.body = std::string(64, '<');
    // The reply never completes, so update_rates can end only through the time limit set below.
    hang.stall = true;
    return hang;
  });
  ::setenv("QUILLORY_RATES_URL", server.url("/rates.xml").c_str(), 1);
  // The limit outlives this test's objects, so it is put back at the end. Three seconds leave room
  // to submit the second call while the download still hangs.
  quillory::rates::set_download_time_limit(std::chrono::seconds(3));
  CommandQueue queue;
  queue.start(*state_);
  std::optional<Reply> setup;
  queue.submit("setup_master_password", R"({"password":"pw"})", [&](const Reply& r) { setup = r; });
  run_until([&] { return setup.has_value(); });

  std::vector<std::string> answered;
  queue.submit("update_rates", "{}", [&](const Reply& r) { answered.push_back("update_rates " + r.body); });
  // The server is asked from the worker's thread: nothing wakes the main
  // context for it.
  for (int waited = 0; server.requests() == 0 && waited < 2000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(server.requests(), 1);
  // Sent only once the server has seen the request, so the download is under way and this call
  // really has something to overtake.
  queue.submit("get_settings", "{}", [&](const Reply&) { answered.push_back("get_settings"); });
  run_until([&] { return answered.size() == 2; });
  ::unsetenv("QUILLORY_RATES_URL");
  quillory::rates::set_download_time_limit(quillory::rates::kDownloadTimeLimit);

  EXPECT_EQ(answered[0], "get_settings");
  EXPECT_EQ(answered[1], "update_rates 汇率更新失败: 超时");
}

// Reading a rate file of many megabytes holds up no other call either: the
// page is answered while the file is read, and the rates are saved after.
TEST_F(QueueTest, AReadRateFileHoldsUpNoOtherCall) {
  std::string xml = "<gesmes:Envelope xmlns:gesmes=\"x\"><Cube>";
  // A line is 133 bytes and a year has 12 * 28 = 336 of them, 44,688 bytes. The size is tested
  // between years, so 30 MiB is passed after 704 years, from 9999 down to 9296, and the year keeps
  // its four digits.
  for (int year = 9999; xml.size() < (size_t{30} << 20); --year) {
    for (int month = 1; month <= 12; ++month) {
      // Stopping at 28 keeps every date valid in every month, February included.
      for (int day = 1; day <= 28; ++day) {
        char cube[256];
        std::snprintf(cube, sizeof cube,
                      "<Cube time='%04d-%02d-%02d'><Cube currency='USD' rate='1.05'/>"
                      "<Cube currency='CHF' rate='0.93'/><Cube currency='JPY' rate='160'/></Cube>\n",
                      year, month, day);
        xml += cube;
      }
    }
  }
  xml += "</Cube></gesmes:Envelope>";
  CommandQueue queue;
  queue.start(*state_);
  std::optional<Reply> setup;
  queue.submit("setup_master_password", R"({"password":"pw"})", [&](const Reply& r) { setup = r; });
  run_until([&] { return setup.has_value(); });

  std::vector<std::string> answered;
  // dump() escapes the quotes and newlines of the file, which would otherwise break the JSON
  // argument.
  queue.submit("import_rates", nlohmann::json{{"text", xml}}.dump(),
               [&](const Reply& r) { answered.push_back("import_rates " + r.body); });
  queue.submit("get_settings", "{}", [&](const Reply&) { answered.push_back("get_settings"); });
  run_until([&] { return answered.size() == 2; });
  ASSERT_EQ(answered.size(), 2u);
  // Submitted second but answered first: the import does not keep its place in the arrival order
  // while it reads.
  EXPECT_EQ(answered[0], "get_settings");
  // The date is the latest in the file, though it is neither its first nor its last entry. The
  // count is of the currencies, USD, CHF and JPY, not of the hundreds of thousands of rates.
  EXPECT_EQ(answered[1], R"(import_rates {"as_of":"9999-12-28","count":3})");
}

TEST_F(QueueTest, HoldsCallsUntilStarted) {
  CommandQueue queue;
  std::optional<Reply> answer;
  queue.submit("check_has_master_password", "{}", [&](const Reply& r) { answer = r; });
  // Runs whatever is ready without blocking, so an answer given too early would show up in the
  // check below.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(answer.has_value());
  queue.start(*state_);
  run_until([&] { return answer.has_value(); });
  EXPECT_EQ(*answer, (Reply{true, "false"}));
}

// A session lock that comes while an unlock is on its way must win, and the
// page must hear of it after the unlock's answer.
TEST_F(QueueTest, LockAfterAnUnlockInFlightEndsLocked) {
  CommandQueue queue;
  queue.start(*state_);
  std::vector<std::string> events;
  queue.submit("setup_master_password", R"({"password":"pw"})",
               [&](const Reply& r) { events.push_back("setup " + r.body); });
  queue.submit("lock", "{}", [&](const Reply&) { events.push_back("lock"); });
  queue.submit("unlock", R"({"password":"pw"})",
               [&](const Reply& r) { events.push_back("unlock " + r.body); });
  // Locking at once is not enough, because the unlock ahead may still run and open the store
  // again. The queue therefore locks a second time behind the waiting calls, and this callback
  // reports that second lock.
  queue.lock([&] { events.push_back("locked"); });
  queue.submit("get_settings", "{}", [&](const Reply& r) { events.push_back("settings " + r.body); });
  run_until([&] { return events.size() == 5; });

  // The unlock succeeds, as "null" shows, yet get_settings, sent after the lock, is refused.
  EXPECT_EQ(events, (std::vector<std::string>{"setup null", "lock", "unlock null", "locked",
                                              "settings 应用已锁定"}));
  EXPECT_FALSE(state_->is_unlocked());
}

// Dropping the queue with calls waiting neither answers them nor hangs.
TEST_F(QueueTest, StopsWithCallsWaiting) {
  // Declared outside the block so that a callback arriving after the queue is gone would still
  // have a live counter to raise.
  int answered = 0;
  {
    CommandQueue queue;
    queue.start(*state_);
    for (int i = 0; i < 3; ++i) {
      queue.submit("setup_master_password", R"({"password":"pw"})", [&](const Reply&) { ++answered; });
    }
  }
  // The main context has not run since the calls were submitted, so an answer the worker had
  // already posted would be delivered here. The count must stay zero even then.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(answered, 0);
}

}  // namespace
