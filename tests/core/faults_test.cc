// I/O faults under every write of the store: a VFS shim fails the Nth write,
// sync or lock with an I/O error or a full disk, for N = 1, 2, ... until the
// write completes. After every failure the write has answered a clear failure
// text, the store is intact, the change is all or nothing, earlier changes are
// all there, and the next call is served.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillory/commands.h"
#include "fault_vfs.h"
#include "quillory/json.h"
#include "test_util.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr dates::Date kMarch10{2026, 3, 10};

// Everything the store holds, one text per row, in a fixed order; read on a
// connection of its own through the default VFS. The master-key row is
// given in full.
std::vector<std::string> contents(const std::string& path) {
  return testing::query_column(
      path,
      "SELECT 'sub:' || id || '|' || name || '|' || price || '|' || next_billing_date || '|' || "
      "status FROM subscriptions UNION ALL "
      "SELECT 'set:' || key || '=' || value FROM settings UNION ALL "
      "SELECT 'key:' || salt || '|' || verifier || '|' || encrypted_data_key FROM master_key "
      "UNION ALL SELECT 'announced:' || subscription_id || '|' || billing_date || '|' || "
      "announced_at FROM announced_reminders UNION ALL "
      "SELECT 'claim:' || subscription_id || '|' || billing_date || '|' || claimed_at "
      "FROM reminder_claims UNION ALL "
      "SELECT 'paid:' || subscription_id || '|' || due_date || '|' || paid_on || '|' || amount || "
      "'|' || status || '|' || note FROM payments "
      "ORDER BY 1");
}

std::string master_key_row(const std::vector<std::string>& rows) {
  for (const auto& r : rows) {
    if (r.starts_with("key:")) return r;
  }
  return "";
}

std::vector<std::string> without_master_key(std::vector<std::string> rows) {
  std::erase_if(rows, [](const std::string& r) { return r.starts_with("key:"); });
  return rows;
}

// A write of the store and its answer as a command would give it.
struct Op {
  const char* name;
  std::function<Reply(AppState&)> run;
};

Op command(const char* name, std::string args) {
  return {name, [name, args = std::move(args)](AppState& state) { return dispatch(state, name, args); }};
}

Reply answer(const Status& status) {
  return status.ok() ? Reply{true, "null"} : Reply{false, status.error().display()};
}

// The reminder record "due": taken by a checker in the starting store.
Subscription claimed_reminder() { return testing::make_subscription("due", "2026-03-12"); }
// Its reminder as a checker claims it.
reminders::Reminder claimed_lead() { return *reminders::due(claimed_reminder(), kMarch10); }

// A record the starting store has renewed.
Subscription renewed_record() { return testing::make_subscription("renewed", "2026-01-20"); }

std::string sub_args(const Subscription& s) { return R"({"subscription":)" + to_json(s) + "}"; }

class FaultsTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    // The store every attempt starts from: a master password, two
    // subscriptions and the settings, all acknowledged; and two reminders due
    // today, one of them claimed by a checker.
    tmpl_ = new TempDir;
    AppState state(testing::open_store(*tmpl_, clock()));
    auto ok = [&](const char* command, const std::string& args) {
      ASSERT_EQ(dispatch(state, command, args), (Reply{true, "null"})) << command;
    };
    ok("setup_master_password", R"({"password":"old"})");
    ok("create_subscription", sub_args(testing::make_subscription("a")));
    ok("create_subscription", sub_args(testing::make_subscription("b", "2026-02-01")));
    ok("save_settings", R"({"settings":[9,"$",4]})");
    ok("create_subscription", sub_args(claimed_reminder()));
    ASSERT_EQ(state.database().claim_due_reminders(kMarch10).value().size(), 1u);
    ok("create_subscription", sub_args(testing::make_subscription("soon", "2026-03-11")));
    // A renewal to take back: two bills paid.
    ok("create_subscription", sub_args(renewed_record()));
    ASSERT_TRUE(dispatch(state, "renew_subscription", R"({"id":"renewed"})").ok);
  }
  static void TearDownTestSuite() {
    delete tmpl_;
    tmpl_ = nullptr;
  }

  static Clock clock() {
    return [] { return testing::kNoonMarch10; };
  }
  static std::string start() { return tmpl_->file("quorvel.db"); }

  // The store at `path`, opened through the faulty VFS and unlocked.
  static std::unique_ptr<AppState> open_unlocked(const std::string& path) {
    auto state = std::make_unique<AppState>(testing::open_faulty(path, clock()));
    state->set_data_key(crypto::Key{});
    return state;
  }

  // Runs `op` under every fault until it completes; checks each outcome.
  void run_under_faults(const Op& op) {
    const std::vector<std::string> before = contents(start());
    std::vector<std::string> after;
    Reply done;
    {
      TempDir dir;
      fs::copy_file(start(), dir.file("quorvel.db"));
      auto state = open_unlocked(dir.file("quorvel.db"));
      done = op.run(*state);
      ASSERT_TRUE(done.ok) << done.body;
      after = contents(dir.file("quorvel.db"));
      ASSERT_NE(after, before);
    }
    const bool is_setup = std::string_view(op.name) == "setup_master_password";
    // A new master-key row holds fresh random salts: compared apart.
    auto same_as_after = [&](const std::vector<std::string>& rows) {
      if (!is_setup) return rows == after;
      return without_master_key(rows) == without_master_key(after) &&
             !master_key_row(rows).empty() && master_key_row(rows) != master_key_row(before);
    };

    testing::under_each_fault(start(), testing::kEveryFault,
                              [&](testing::FaultAttempt& attempt, const std::string& path) {
      auto state = open_unlocked(path);
      const Reply reply = attempt.run([&] { return op.run(*state); });
      const std::vector<std::string> now = contents(path);
      EXPECT_EQ(testing::query_column(path, "PRAGMA integrity_check"),
                std::vector<std::string>{"ok"});
      if (reply.ok) {
        EXPECT_EQ(reply.body, done.body);
        EXPECT_TRUE(same_as_after(now)) << ::testing::PrintToString(now);
        return false;
      }
      EXPECT_TRUE(attempt.fired()) << reply.body;
      EXPECT_TRUE(reply.body.starts_with("数据库错误: ") && reply.body.size() > 20) << reply.body;
      // A failed command leaves the vault as it was.
      EXPECT_TRUE(state->is_unlocked());
      if (is_setup) {
        EXPECT_EQ(now, before) << "a failed setup must keep the old master-key row";
      } else {
        EXPECT_TRUE(now == before || now == after) << ::testing::PrintToString(now);
      }
      // Served again at once: the same command now goes through.
      if (now == before) {
        EXPECT_EQ(op.run(*state), done);
        EXPECT_TRUE(same_as_after(contents(path)));
      } else {
        EXPECT_TRUE(dispatch(*state, "get_settings", "{}").ok);
      }
      return true;
    });
  }

  static TempDir* tmpl_;
};

TempDir* FaultsTest::tmpl_ = nullptr;

const std::vector<Op>& ops() {
  static const std::vector<Op> ops = [] {
    Subscription changed = testing::make_subscription("a", "2027-03-03");
    changed.name = "Changed";
    changed.price = 99.5;
    return std::vector<Op>{
        command("create_subscription", sub_args(testing::make_subscription("new", "2026-05-05"))),
        command("update_subscription", sub_args(changed)),
        command("delete_subscription", R"({"id":"b"})"),
        command("save_settings", R"({"settings":[30,"¥",1]})"),
        command("setup_master_password", R"({"password":"new"})"),
        command("wipe_all_data", "{}"),
        command("renew_subscription", R"({"id":"a"})"),
        command("undo_renewal", sub_args(renewed_record())),
        command("save_payment",
                R"({"payment":{"subscription_id":"b","due_date":"2026-02-01","paid_on":)"
                R"("2026-02-03","amount":14.5,"currency":"¥","status":"paid","note":"n",)"
                R"("created_at":"c","updated_at":"u"}})"),
        command("record_past_payments", R"({"id":"b","from":"2025-10-01"})"),
        command("save_reminder_notifications", R"({"value":"off"})"),
        // A full backup put in place of everything: records, bills, changes,
        // settings and a rate typed in, or none of them.
        command("import_data", [&] {
          const std::string backup =
              R"({"format":"quillory-backup","version":1,"subscriptions":[)" + to_json(changed) +
              R"(],"payments":[{"subscription_id":"a","due_date":"2027-02-03","paid_on":)"
              R"("2027-02-03","amount":99.5,"currency":"¥","status":"paid","note":"",)"
              R"("created_at":"c","updated_at":"u"}],"price_changes":[{"subscription_id":"a",)"
              R"("effective_from":"2026-01-01","price":99.5,"currency":"¥","cycle":"monthly",)"
              R"("before_price":15.0,"before_currency":"¥","before_cycle":"monthly"}],)"
              R"("settings":{"auto_lock_minutes":30,"default_currency":"¥","remind_days":1,)"
              R"("language":"en","manual_rates":[{"code":"GBP","per_eur":0.85,"as_of":"2026-03-01"}]}})";
          std::string args = R"({"mode":"replace","text":)";
          json_text::append_string(args, backup);
          return args + "}";
        }()),
        // A checker's three steps: it takes what is due and not taken, then
        // records what it sent or gives back what it could not send.
        {"claim_due_reminders",
         [](AppState& state) {
           auto claimed = state.database().claim_due_reminders(kMarch10);
           if (!claimed.ok()) return Reply{false, claimed.error().display()};
           std::string ids;
           for (const reminders::Reminder& r : claimed.value()) ids += r.record.id + ";";
           return Reply{true, ids};
         }},
        {"record_announced",
         [](AppState& state) { return answer(state.database().record_announced({claimed_lead()})); }},
        {"release_reminders",
         [](AppState& state) { return answer(state.database().release_reminders({claimed_lead()})); }},
    };
  }();
  return ops;
}

TEST_P(FaultsTest, EveryFailureIsCleanAndAllOrNothing) {
  run_under_faults(ops().at(static_cast<size_t>(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(WriteCommands, FaultsTest,
                         ::testing::Range(0, static_cast<int>(ops().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(ops().at(static_cast<size_t>(info.param)).name);
                         });

}  // namespace
}  // namespace quillory
