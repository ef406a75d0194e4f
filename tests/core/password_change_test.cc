// Changing the master password: the data key is sealed again under the new
// password, every row stays as it was, and a failure at any point (a wrong
// current password, an I/O error at the write) leaves exactly one of the two
// passwords working.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillory/commands.h"
#include "fault_vfs.h"
#include "test_util.h"

namespace quillory {
namespace {

using testing::TempDir;

constexpr char kChange[] = R"({"current_password":"old","new_password":"new"})";

// Every subscription and setting, one text per row.
std::vector<std::string> rows(const std::string& path) {
  return testing::query_column(
      path,
      "SELECT 'sub:' || id || '|' || name || '|' || price || '|' || updated_at FROM subscriptions "
      "UNION ALL SELECT 'set:' || key || '=' || value FROM settings ORDER BY 1");
}

std::vector<std::string> master_key(const std::string& path) {
  return testing::query_column(
      path, "SELECT salt || '|' || verifier || '|' || encrypted_data_key FROM master_key");
}

// Which of "old" and "new" unlock the store at `path`, on a fresh state.
std::string working_password(const std::string& path) {
  auto db = Database::open(path);
  EXPECT_TRUE(db.ok());
  AppState state(std::move(db).value());
  const bool old_works = unlock(state, "old").ok();
  const bool new_works = unlock(state, "new").ok();
  if (old_works && new_works) return "both";
  if (!old_works && !new_works) return "neither";
  return old_works ? "old" : "new";
}

class PasswordChange : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_unique<AppState>(testing::open_store(dir_));
    ASSERT_TRUE(setup_master_password(*state_, "old"));
    ASSERT_TRUE(create_subscription(*state_, testing::make_subscription("a")));
    ASSERT_TRUE(create_subscription(*state_, testing::make_subscription("b", "2026-03-01")));
    ASSERT_TRUE(save_settings(*state_, AppSettings{9, "$", 4}));
  }
  std::string path() const { return dir_.file("quorvel.db"); }

  TempDir dir_;
  std::unique_ptr<AppState> state_;
};

TEST_F(PasswordChange, NewPasswordUnlocksTheSameDataAndTheOldOneNoLonger) {
  const auto before = rows(path());
  const auto key_before = state_->data_key();
  const auto row_before = master_key(path());

  EXPECT_EQ(dispatch(*state_, "change_master_password", kChange), (Reply{true, "null"}));
  EXPECT_TRUE(state_->is_unlocked());
  EXPECT_EQ(state_->data_key(), key_before);
  EXPECT_NE(master_key(path()), row_before);
  EXPECT_EQ(rows(path()), before);

  lock(*state_);
  EXPECT_EQ(dispatch(*state_, "unlock", R"({"password":"old"})"), (Reply{false, "密码错误"}));
  EXPECT_EQ(dispatch(*state_, "unlock", R"({"password":"new"})"), (Reply{true, "null"}));
  EXPECT_EQ(state_->data_key(), key_before);
  EXPECT_EQ(get_all_subscriptions(*state_).value().size(), 2u);
  EXPECT_EQ(get_settings(*state_).value(), (AppSettings{9, "$", 4}));
  EXPECT_EQ(rows(path()), before);
}

TEST_F(PasswordChange, RefusalsChangeNothing) {
  const auto row_before = master_key(path());
  const struct {
    bool locked;
    std::string args;
    Reply reply;
  } cases[] = {
      {false, R"({"current_password":"wrong","new_password":"new"})", {false, "密码错误"}},
      {false, R"({"current_password":"","new_password":"new"})", {false, "密码错误"}},
      {true, kChange, {false, "应用已锁定"}},
      {false, R"({"new_password":"new"})",
       {false,
        "invalid args `current_password` for command `change_master_password`: command "
        "change_master_password missing required key current_password"}},
      {false, R"({"current_password":"old","new_password":5})",
       {false,
        "invalid args `new_password` for command `change_master_password`: invalid type: "
        "integer `5`, expected a string"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    if (c.locked) lock(*state_);
    EXPECT_EQ(dispatch(*state_, "change_master_password", c.args), c.reply);
    EXPECT_EQ(state_->is_unlocked(), !c.locked);
    EXPECT_EQ(master_key(path()), row_before);
    if (c.locked) {
      ASSERT_TRUE(unlock(*state_, "old"));
    }
  }
  EXPECT_EQ(working_password(path()), "old");
}

TEST_F(PasswordChange, ASecondChangeNeedsTheNewPassword) {
  ASSERT_EQ(dispatch(*state_, "change_master_password", kChange), (Reply{true, "null"}));
  EXPECT_EQ(dispatch(*state_, "change_master_password", kChange), (Reply{false, "密码错误"}));
  EXPECT_EQ(dispatch(*state_, "change_master_password",
                     R"({"current_password":"new","new_password":"old"})"),
            (Reply{true, "null"}));
  EXPECT_EQ(working_password(path()), "old");
}

// Fails the Nth write, sync or lock for N = 1, 2, ... until the change goes
// through; after every attempt the file is intact and exactly one password
// works: the old one when the command failed, the new one when it succeeded.
TEST_F(PasswordChange, AFaultAtTheWriteLeavesExactlyOnePasswordWorking) {
  state_.reset();
  const auto before = rows(path());
  testing::under_each_fault(path(), testing::kEachFault, [&](testing::FaultAttempt& attempt, const std::string& file) {
    Reply reply;
    {
      AppState state(testing::open_faulty(file));
      EXPECT_TRUE(unlock(state, "old"));
      reply = attempt.run([&] { return dispatch(state, "change_master_password", kChange); });
      EXPECT_TRUE(state.is_unlocked());
    }
    EXPECT_EQ(rows(file), before);
    if (reply.ok) {
      EXPECT_EQ(working_password(file), "new");
    } else {
      EXPECT_TRUE(reply.body.starts_with("数据库错误: ")) << reply.body;
      EXPECT_EQ(working_password(file), "old");
    }
    return !reply.ok;
  });
}

}  // namespace
}  // namespace quillory
