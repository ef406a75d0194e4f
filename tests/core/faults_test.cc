// I/O faults under every write command: a VFS shim fails the Nth write, sync
// or lock with an I/O error or a full disk, for N = 1, 2, ... until the
// command completes. After every failure the command has answered a clear
// failure text, the store is intact, the change is all or nothing, earlier
// changes are all there, and the next call is served.

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands.h"
#include "fault_vfs.h"
#include "json.h"
#include "test_util.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using testing::FaultKind;
using testing::TempDir;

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
      "ORDER BY 1");
}

std::string integrity(const std::string& path) {
  auto rows = testing::query_column(path, "PRAGMA integrity_check");
  return rows.size() == 1 ? rows[0] : "several rows";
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

struct Op {
  const char* command;
  std::string args;
};

class FaultsTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    testing::register_fault_vfs();
    // The store every attempt starts from: a master password, two
    // subscriptions and the settings, all acknowledged.
    tmpl_ = new TempDir;
    AppState state(testing::open_store(*tmpl_));
    auto ok = [&](const char* command, const std::string& args) {
      ASSERT_EQ(dispatch(state, command, args), (Reply{true, "null"})) << command;
    };
    ok("setup_master_password", R"({"password":"old"})");
    ok("create_subscription", sub_args(testing::make_subscription("a")));
    ok("create_subscription", sub_args(testing::make_subscription("b", "2026-02-01")));
    ok("save_settings", R"({"settings":[9,"$",4]})");
  }
  static void TearDownTestSuite() {
    delete tmpl_;
    tmpl_ = nullptr;
  }

  static std::string sub_args(const Subscription& s) {
    return R"({"subscription":)" + to_json(s) + "}";
  }

  // A copy of the starting store in a new directory, opened through the
  // faulty VFS and unlocked.
  std::unique_ptr<AppState> fresh_copy() {
    dir_ = std::make_unique<TempDir>();
    fs::copy_file(tmpl_->file("quorvel.db"), path());
    auto db = Database::open("file:" + path() + "?vfs=faulty");
    EXPECT_TRUE(db.ok()) << db.error();
    auto state = std::make_unique<AppState>(std::move(db).value());
    state->set_data_key(crypto::Key{});
    return state;
  }
  std::string path() const { return dir_->file("quorvel.db"); }

  // Runs `op` under every fault until it completes; checks each outcome.
  void run_under_faults(const Op& op) {
    const std::vector<std::string> before = contents(tmpl_->file("quorvel.db"));
    std::vector<std::string> after;
    {
      auto state = fresh_copy();
      ASSERT_EQ(dispatch(*state, op.command, op.args), (Reply{true, "null"}));
      after = contents(path());
    }
    const bool is_setup = std::string_view(op.command) == "setup_master_password";
    // A new master-key row holds fresh random salts: compared apart.
    auto same_as_after = [&](const std::vector<std::string>& rows) {
      if (!is_setup) return rows == after;
      return without_master_key(rows) == without_master_key(after) &&
             !master_key_row(rows).empty() && master_key_row(rows) != master_key_row(before);
    };

    const struct {
      FaultKind kind;
      int code;
    } faults[] = {
        {FaultKind::Write, SQLITE_IOERR_WRITE}, {FaultKind::Write, SQLITE_FULL},
        {FaultKind::Sync, SQLITE_IOERR_FSYNC},  {FaultKind::Sync, SQLITE_FULL},
        {FaultKind::Lock, SQLITE_IOERR_LOCK},   {FaultKind::Lock, SQLITE_FULL},
    };
    for (const auto& fault : faults) {
      int failures = 0;
      bool completed = false;
      for (int n = 1; n <= 100 && !completed; ++n) {
        SCOPED_TRACE(std::string(op.command) + ": " + testing::name(fault.kind) + " " +
                     std::to_string(n) + " fails with " + sqlite3_errstr(fault.code));
        auto state = fresh_copy();
        testing::arm_fault(fault.kind, n, fault.code);
        const Reply reply = dispatch(*state, op.command, op.args);
        const bool fired = testing::fault_fired();
        testing::disarm_fault();
        completed = !fired;

        const std::vector<std::string> now = contents(path());
        EXPECT_EQ(integrity(path()), "ok");
        if (reply.ok) {
          EXPECT_TRUE(same_as_after(now)) << ::testing::PrintToString(now);
          continue;
        }
        ++failures;
        EXPECT_TRUE(fired) << reply.body;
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
          EXPECT_EQ(dispatch(*state, op.command, op.args), (Reply{true, "null"}));
          EXPECT_TRUE(same_as_after(contents(path())));
        } else {
          EXPECT_TRUE(dispatch(*state, "get_settings", "{}").ok);
        }
        EXPECT_EQ(integrity(path()), "ok");
      }
      EXPECT_TRUE(completed) << op.command << " never completed under " << testing::name(fault.kind);
      // Each kind of operation is met at least once by every command.
      EXPECT_GT(failures, 0) << op.command << " met no " << testing::name(fault.kind);
    }
  }

  static TempDir* tmpl_;
  std::unique_ptr<TempDir> dir_;
};

TempDir* FaultsTest::tmpl_ = nullptr;

const Op& op_at(int i) {
  static const std::vector<Op> ops = [] {
    Subscription changed = testing::make_subscription("a", "2027-03-03");
    changed.name = "Changed";
    changed.price = 99.5;
    return std::vector<Op>{
        {"create_subscription",
         R"({"subscription":)" + to_json(testing::make_subscription("new", "2026-05-05")) + "}"},
        {"update_subscription", R"({"subscription":)" + to_json(changed) + "}"},
        {"delete_subscription", R"({"id":"b"})"},
        {"save_settings", R"({"settings":[30,"¥",1]})"},
        {"setup_master_password", R"({"password":"new"})"},
        {"wipe_all_data", "{}"},
    };
  }();
  return ops.at(static_cast<size_t>(i));
}

TEST_P(FaultsTest, EveryFailureIsCleanAndAllOrNothing) { run_under_faults(op_at(GetParam())); }

INSTANTIATE_TEST_SUITE_P(WriteCommands, FaultsTest, ::testing::Range(0, 6),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(op_at(info.param).command);
                         });

}  // namespace
}  // namespace quillory
