/*
 * Drives the application's commands as text, a command name plus a JSON argument string, and
 * compares whole replies: the ok flag and the exact body. The fixture gives a test a fresh store
 * in its own directory, call() sends a command through dispatch(), enter() brings the vault to a
 * starting state and vault() reads the state back from the store and the AppState. Tables of rows
 * cover state changes, failure texts and argument limits. Other tests damage the database file
 * behind the open state, to check that a failure neither unlocks the vault nor changes the
 * password.
 */
#include "quillory/commands.h"

#include <gtest/gtest.h>

#include "quillory/json.h"
#include "test_util.h"

namespace quillory {
namespace {

using nlohmann::json;
using testing::TempDir;

}  // namespace

// Lets GoogleTest print a Reply in failure messages. It has to stand in quillory itself, outside
// the unnamed namespace, because the lookup by argument type searches only the namespace that
// Reply belongs to.
void PrintTo(const Reply& r, std::ostream* os) { *os << (r.ok ? "ok " : "failure ") << r.body; }

namespace {

// The states a test can start from or end in. Being locked and having no master password are kept
// apart, although the guarded commands refuse both with the same text.
enum class Vault { NotSetUp, Locked, Unlocked };

// Supplies the state words for trace lines and for the Vault printer below. The return after the
// switch covers a value outside the three enumerators.
const char* name(Vault v) {
  switch (v) {
    case Vault::NotSetUp: return "not set up";
    case Vault::Locked: return "locked";
    case Vault::Unlocked: return "unlocked";
  }
  return "?";
}

// The leading colons on the base class matter: inside quillory, plain testing:: means the
// project's own helper namespace, which is where TempDir and open_store come from.
class CommandsTest : public ::testing::Test {
 protected:
  // Also called again inside table tests: every call starts on a new file.
  void SetUp() override {
    // The old state goes first, while the directory holding its database still exists. Only then
    // is the directory replaced and a new store opened in it.
    state_.reset();
    dir_ = std::make_unique<TempDir>();
    state_ = std::make_unique<AppState>(testing::open_store(*dir_));
  }

  // The arguments travel as a string_view with their length, so a text with a NUL byte inside
  // reaches dispatch() whole. Leaving them out sends an empty object.
  Reply call(std::string_view command, std::string_view args = "{}") {
    return dispatch(*state_, command, args);
  }

  // Expects a state fresh from SetUp(). Setting the password leaves the vault unlocked, so Locked
  // needs one more command and Unlocked none. The password is "right", which later unlock calls
  // rely on. A failed ASSERT here leaves only this helper, not the test that called it.
  void enter(Vault v) {
    if (v == Vault::NotSetUp) return;
    ASSERT_EQ(call("setup_master_password", R"({"password":"right"})"), (Reply{true, "null"}));
    if (v == Vault::Locked) {
      ASSERT_EQ(call("lock"), (Reply{true, "null"}));
    }
  }

  // Asks the store first and the in-memory flag second. With no master password the flag must be
  // off as well, so the table row that wipes an unlocked vault also proves that wiping locks it.
  Vault vault() {
    if (!state_->database().has_master_password()) {
      EXPECT_FALSE(state_->is_unlocked()) << "unlocked without a master password";
      return Vault::NotSetUp;
    }
    return state_->is_unlocked() ? Vault::Unlocked : Vault::Locked;
  }

  // Pastes the serialized subscription in as an object, not as a quoted string, giving
  // {"subscription":{...}}.
  static std::string subscription_args(const std::string& id) {
    return R"({"subscription":)" + to_json(testing::make_subscription(id)) + "}";
  }

  // Declared before state_ so that it is destroyed after it: members go in reverse order, and the
  // store's file lives in this directory.
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<AppState> state_;
};

// Every vault operation from every state: the answer and the state after it.
void PrintTo(Vault v, std::ostream* os) { *os << name(v); }

// The texts tell three refusals apart: 应用已锁定 (the app is locked), 未设置主密码 (no master password is
// set) and 密码错误 (wrong password). Two rows are easy to break: setup on a locked vault is refused,
// so nobody can replace a password without unlocking first, and a wrong password on an unlocked
// vault fails without locking it.
TEST_F(CommandsTest, VaultStateTable) {
  const struct {
    Vault from;
    const char* command;
    const char* args;
    Reply reply;
    Vault to;
  } cases[] = {
      {Vault::NotSetUp, "check_has_master_password", "{}", {true, "false"}, Vault::NotSetUp},
      {Vault::Locked, "check_has_master_password", "{}", {true, "true"}, Vault::Locked},
      {Vault::Unlocked, "check_has_master_password", "{}", {true, "true"}, Vault::Unlocked},

      {Vault::NotSetUp, "setup_master_password", R"({"password":"new"})", {true, "null"},
       Vault::Unlocked},
      {Vault::Locked, "setup_master_password", R"({"password":"new"})", {false, "应用已锁定"},
       Vault::Locked},
      {Vault::Unlocked, "setup_master_password", R"({"password":"new"})", {true, "null"},
       Vault::Unlocked},

      {Vault::NotSetUp, "unlock", R"({"password":"right"})", {false, "未设置主密码"},
       Vault::NotSetUp},
      {Vault::Locked, "unlock", R"({"password":"right"})", {true, "null"}, Vault::Unlocked},
      {Vault::Locked, "unlock", R"({"password":"wrong"})", {false, "密码错误"}, Vault::Locked},
      {Vault::Unlocked, "unlock", R"({"password":"right"})", {true, "null"}, Vault::Unlocked},
      {Vault::Unlocked, "unlock", R"({"password":"wrong"})", {false, "密码错误"},
       Vault::Unlocked},

      {Vault::NotSetUp, "lock", "{}", {true, "null"}, Vault::NotSetUp},
      {Vault::Locked, "lock", R"({"stray":1})", {true, "null"}, Vault::Locked},
      {Vault::Unlocked, "lock", "{}", {true, "null"}, Vault::Locked},

      {Vault::NotSetUp, "wipe_all_data", "{}", {false, "应用已锁定"}, Vault::NotSetUp},
      {Vault::Locked, "wipe_all_data", "{}", {false, "应用已锁定"}, Vault::Locked},
      {Vault::Unlocked, "wipe_all_data", "{}", {true, "null"}, Vault::NotSetUp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(name(c.from)) + " / " + c.command + " " + c.args);
    // Each row needs its own store, since a row may set a password, unlock or wipe, and enter()
    // works only from a fresh one.
    SetUp();
    enter(c.from);
    EXPECT_EQ(call(c.command, c.args), c.reply);
    EXPECT_EQ(vault(), c.to) << name(vault());
  }
}

// The guarded store commands: refused while locked or not set up, served when
// unlocked.
TEST_F(CommandsTest, GuardedCommandsFollowTheGate) {
  const struct {
    const char* command;
    std::string args;
    const char* unlocked_reply;
  } cases[] = {
      {"get_all_subscriptions", "{}", "[]"},
      {"create_subscription", subscription_args("c1"), "null"},
      {"update_subscription", subscription_args("c1"), "null"},
      {"delete_subscription", R"({"id":"c1"})", "null"},
      {"get_dashboard", "{}",
       R"({"total_subscriptions":0,"active_count":0,"monthly_total":0.0,"yearly_total":0.0,)"
       R"("upcoming_renewals":[],"category_stats":[]})"},
      {"get_settings", "{}", R"({"auto_lock_minutes":5,"default_currency":"¥","remind_days":3})"},
      {"save_settings", R"({"settings":{"auto_lock_minutes":9,"default_currency":"$","remind_days":1}})",
       "null"},
      {"export_data", "{}", R"("[]")"},
  };
  for (Vault v : {Vault::NotSetUp, Vault::Locked, Vault::Unlocked}) {
    SetUp();
    enter(v);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name(v)) + " / " + c.command);
      // A vault without a master password gives the same refusal as a locked one; these commands
      // do not report the missing password.
      const Reply expected =
          v == Vault::Unlocked ? Reply{true, c.unlocked_reply} : Reply{false, "应用已锁定"};
      EXPECT_EQ(call(c.command, c.args), expected);
    }
    // Checked once after the whole pass: no guarded command may lock or unlock the vault as a side
    // effect.
    EXPECT_EQ(vault(), v);
  }
}

TEST_F(CommandsTest, WholeSessionThroughDispatch) {
  enter(Vault::Unlocked);
  ASSERT_TRUE(call("create_subscription", subscription_args("a")).ok);
  ASSERT_TRUE(call("create_subscription", subscription_args("b")).ok);
  Subscription edited = testing::make_subscription("a");
  edited.name = "Renamed";
  // A caller must not be able to rewrite the creation time. The update is accepted, but the
  // listing below has to show the 2026 value and not this one.
  edited.created_at = "1999-01-01T00:00:00.000Z";
  ASSERT_TRUE(call("update_subscription", R"({"subscription":)" + to_json(edited) + "}").ok);

  const Reply list = call("get_all_subscriptions");
  ASSERT_TRUE(list.ok);
  json parsed = json::parse(list.body);
  ASSERT_EQ(parsed.size(), 2u);
  // Finds the record by id, so the test does not depend on the order of the listing.
  for (const auto& s : parsed) {
    if (s["id"] == "a") {
      EXPECT_EQ(s["name"], "Renamed");
      EXPECT_EQ(s["created_at"], "2026-01-01T08:00:00.000Z");
    }
  }
  ASSERT_TRUE(call("delete_subscription", R"({"id":"b"})").ok);

  const Reply exported = call("export_data");
  ASSERT_TRUE(exported.ok);
  // The export is a JSON text inside a JSON string, so it is parsed twice: once to unwrap the
  // reply and once to read the records.
  const std::string text = json::parse(exported.body).get<std::string>();
  EXPECT_EQ(json::parse(text).size(), 1u);
  // Pins the layout of the exported text: indented by two spaces, with id as the first key of a
  // record.
  EXPECT_NE(text.find("\n  {\n    \"id\": \"a\""), std::string::npos);

  // A duplicate id reaches the caller as the store's failure text.
  const Reply dup = call("create_subscription", subscription_args("a"));
  EXPECT_FALSE(dup.ok);
  // Only the prefix 数据库错误 (database error) is compared; the rest is printed if the check fails.
  EXPECT_TRUE(dup.body.starts_with("数据库错误: ")) << dup.body;
}

// No password is set here, yet guarded commands such as delete_subscription and save_settings
// answer with argument errors and not with the locked text, because arguments are decoded first.
// Command names and keys are case-sensitive: "Lock" and "Password" both miss. Settings may also
// come as an array, read by position, so [1,"$"] fails on its length of 2 against 3 fields.
TEST_F(CommandsTest, FailureTexts) {
  const struct {
    const char* command;
    const char* args;
    const char* text;
  } cases[] = {
      {"get_all_subscription", "{}", "Command get_all_subscription not found"},
      {"Lock", "{}", "Command Lock not found"},
      {"", "{}", "Command  not found"},
      {"delete_subscription", "{}",
       "invalid args `id` for command `delete_subscription`: command delete_subscription missing "
       "required key id"},
      {"unlock", R"({"password":5})",
       "invalid args `password` for command `unlock`: invalid type: integer `5`, expected a string"},
      {"unlock", R"({"Password":"x"})",
       "invalid args `password` for command `unlock`: command unlock missing required key password"},
      {"setup_master_password", R"({"password":null})",
       "invalid args `password` for command `setup_master_password`: invalid type: null, expected a "
       "string"},
      {"create_subscription", R"({"subscription":{"id":"x"}})",
       "invalid args `subscription` for command `create_subscription`: missing field `name`"},
      {"save_settings", R"({"settings":[1,"$"]})",
       "invalid args `settings` for command `save_settings`: invalid length 2, expected struct "
       "AppSettings with 3 elements"},
      {"save_settings", R"({"settings":"x"})",
       "invalid args `settings` for command `save_settings`: invalid type: string \"x\", expected "
       "struct AppSettings"},
      {"unlock", "[]",
       "invalid args `password` for command `unlock`: invalid type: sequence, expected a map of "
       "arguments"},
      {"get_dashboard", "7",
       "invalid args for command `get_dashboard`: invalid type: integer `7`, expected a map of "
       "arguments"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.args), (Reply{false, c.text})) << c.command << " " << c.args;
  }
}

// One field is missing and the vault is not set up, so both refusals would apply. The reply must
// be the one about the field.
TEST_F(CommandsTest, DecodingComesBeforeTheGate) {
  json sub = json::parse(to_json(testing::make_subscription("x")));
  sub.erase("notes");
  EXPECT_EQ(call("create_subscription", json{{"subscription", sub}}.dump()),
            (Reply{false,
                   "invalid args `subscription` for command `create_subscription`: missing field "
                   "`notes`"}));
}

TEST_F(CommandsTest, ArgumentTextThatIsNotJson) {
  // A cut-off object, a bare word, a byte that is not valid UTF-8 and two objects in a row. The
  // parser's own wording is left open; what counts is that the failure is laid to the password
  // argument.
  for (const char* args : {"{", "nope", "{\"password\":\"\xff\"}", "{} {}"}) {
    const Reply r = call("unlock", args);
    EXPECT_FALSE(r.ok) << args;
    EXPECT_TRUE(r.body.starts_with("invalid args `password` for command `unlock`: ")) << r.body;
  }
  // An empty argument text counts as the empty object.
  EXPECT_EQ(call("check_has_master_password", ""), (Reply{true, "false"}));
}

// Argument texts that once ran a command they should not have, or were
// refused for the wrong reason.
TEST_F(CommandsTest, ArgumentTextIsOneObjectAndNothingElse) {
  // Locked with the password "right", which most of the unlock rows below carry. If dispatch()
  // acted on the first object and ignored what follows it, the vault would open and the check
  // after the loop would show it.
  enter(Vault::Locked);
  using namespace std::string_literals;
  // The args are std::string, and the rows with a NUL use the s suffix, because a plain C string
  // would end at that byte. The object {"password":"right"} is 20 bytes long, so the NUL after it
  // is byte 21, counted from one.
  const struct {
    const char* command;
    std::string args;
    std::string text;
  } cases[] = {
      // The reader stops at a NUL as if the text ended there.
      {"unlock", "{\"password\":\"right\"}\0{\"password\":\"x\"}"s,
       "invalid args `password` for command `unlock`: invalid character NUL at byte 21"},
      {"unlock", "{\"password\":\"right\"}\0"s,
       "invalid args `password` for command `unlock`: invalid character NUL at byte 21"},
      {"unlock", R"({"password":"right"} {"password":"x"})",
       "invalid args `password` for command `unlock`: parse error at line 1, column 22: syntax "
       "error while parsing value - unexpected '{'; expected end of input"},
      {"unlock", R"({"password":"right"}x)",
       "invalid args `password` for command `unlock`: parse error at line 1, column 21: syntax "
       "error while parsing value - invalid literal; last read: '\"right\"}x'; expected end of "
       "input"},
      // Integers past 64 bits are integers, not floating point.
      {"save_settings", R"({"settings":[99999999999999999999,"$",1]})",
       "invalid args `settings` for command `save_settings`: invalid value: integer "
       "`99999999999999999999`, expected a 32-bit integer"},
      {"save_settings",
       R"({"settings":{"auto_lock_minutes":1,"default_currency":"$","remind_days":-99999999999999999999}})",
       "invalid args `settings` for command `save_settings`: invalid value: integer "
       "`-99999999999999999999`, expected a 32-bit integer"},
      {"delete_subscription", R"({"id":123456789012345678901234567890})",
       "invalid args `id` for command `delete_subscription`: invalid type: integer "
       "`123456789012345678901234567890`, expected a string"},
      {"save_settings", R"({"settings":[1e20,"$",1]})",
       "invalid args `settings` for command `save_settings`: invalid type: floating point "
       "`1e+20`, expected a 32-bit integer"},
      {"lock", std::string(kMaxArgumentBytes + 1, ' '),
       "invalid args for command `lock`: the argument text is 1048577 bytes long, more than the "
       "limit of 1048576"},
      // Half a million levels once overflowed the stack of the wiper that
      // walks the parsed arguments; nothing needs more than two.
      {"lock", R"({"x":)" + std::string(500000, '[') + std::string(500000, ']') + "}",
       "invalid args for command `lock`: nesting deeper than 8 levels"},
      {"create_subscription",
       R"({"subscription":{"notes":)" + std::string(7, '[') + std::string(7, ']') + "}}",
       "invalid args `subscription` for command `create_subscription`: nesting deeper than 8 "
       "levels"},
      {"unlock", R"({"password":"right","x":)" + [] {
         // Opens 100000 objects and closes none. The reply must name the depth and not the missing
         // end, so the limit has to act while the text is being read. At about 500000 bytes the
         // text stays below the length limit, which would otherwise answer first.
         std::string keys;
         for (int i = 0; i < 100000; ++i) keys += R"({"a":)";
         return keys;
       }(),
       "invalid args `password` for command `unlock`: nesting deeper than 8 levels"},
  };
  for (const auto& c : cases) {
    // Some argument texts are about a megabyte long, so the trace keeps 80 characters. The
    // parentheses build a std::string first; without them two C string pointers would be added,
    // which does not compile.
    SCOPED_TRACE(c.command + (" " + c.args.substr(0, 80)));
    EXPECT_EQ(call(c.command, c.args), (Reply{false, c.text}));
  }
  // The rows share one state, so a single check shows that none of them unlocked the vault.
  EXPECT_EQ(vault(), Vault::Locked);
  // Eight levels are read.
  EXPECT_EQ(call("lock", R"({"x":[[[[[[[]]]]]]]})"), (Reply{true, "null"}));

  // A price past 64 bits is still a number a double can hold; an object of
  // exactly the limit is read.
  ASSERT_EQ(call("unlock", R"({"password":"right"})"), (Reply{true, "null"}));
  std::string sub = to_json(testing::make_subscription("big"));
  // Relies on the sample subscription being written with the price 15.0. If that text were absent,
  // find() would return npos and replace() would throw. The new value is 1e20, beyond the unsigned
  // 64-bit maximum of about 1.8e19.
  sub.replace(sub.find("15.0"), 4, "100000000000000000000");
  EXPECT_EQ(call("create_subscription", R"({"subscription":)" + sub + "}"), (Reply{true, "null"}));
  auto listed = json::parse(call("get_all_subscriptions").body);
  EXPECT_EQ(listed.at(0).at("price"), 1e20);
  std::string padded = R"({"id":"big"})";
  // Trailing spaces fill the text up to exactly 1048576 bytes. Whitespace after the object is
  // allowed, unlike the stray x refused above.
  padded.resize(kMaxArgumentBytes, ' ');
  EXPECT_EQ(call("delete_subscription", padded), (Reply{true, "null"}));
}

// An unlocked vault accepts a new password without being asked for the old one. After locking, the
// first password must fail and the second must work, so the stored key row was really replaced.
TEST_F(CommandsTest, NewPasswordReplacesTheOld) {
  enter(Vault::Unlocked);
  ASSERT_EQ(call("setup_master_password", R"({"password":"second"})"), (Reply{true, "null"}));
  lock(*state_);
  EXPECT_EQ(call("unlock", R"({"password":"right"})"), (Reply{false, "密码错误"}));
  EXPECT_EQ(call("unlock", R"({"password":"second"})"), (Reply{true, "null"}));
}

TEST_F(CommandsTest, EmptyPasswordWorks) {
  ASSERT_EQ(call("setup_master_password", R"({"password":""})"), (Reply{true, "null"}));
  lock(*state_);
  EXPECT_EQ(call("unlock", R"({"password":""})"), (Reply{true, "null"}));
}

TEST_F(CommandsTest, StartsLockedOnReopen) {
  enter(Vault::Unlocked);
  // The same directory with a new AppState stands for a restart. The password survives in the
  // file, but being unlocked belongs to the old object and must not carry over.
  state_ = std::make_unique<AppState>(testing::open_store(*dir_));
  EXPECT_EQ(vault(), Vault::Locked);
  EXPECT_EQ(call("get_settings"), (Reply{false, "应用已锁定"}));
  EXPECT_EQ(call("unlock", R"({"password":"right"})"), (Reply{true, "null"}));
}

// Damages one column at a time and then unlocks with the right password, so any failure comes from
// the damage. A bad verifier looks like a wrong password. Bad Base64 is reported differently from
// a value that decodes but cannot be used, as the two encrypted_data_key rows show. The vault must
// stay locked in every case.
TEST_F(CommandsTest, DamagedMasterKeyRow) {
  const struct {
    const char* column;
    const char* value;
    const char* text;  // exact, or a prefix when it ends in ": "
  } cases[] = {
      {"verifier", "'not a phc string'", "密码错误"},
      {"salt", "'@@@@'", nullptr},
      {"salt", "'AAAA'", "加密错误: 密钥派生失败: "},
      {"encrypted_data_key", "'AAAA'", "加密错误: 加密数据格式错误"},
      {"encrypted_data_key", "'%%%'", "加密错误: Base64 解码失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.value);
    SetUp();
    enter(Vault::Locked);
    // Writes to the file while state_ has it open, so unlock has to read the row afresh to notice
    // the damage.
    testing::exec_sql(dir_->file("quorvel.db"),
                      std::string("UPDATE master_key SET ") + c.column + " = " + c.value);
    const Reply r = call("unlock", R"({"password":"right"})");
    EXPECT_FALSE(r.ok);
    // A null text means that the exact wording is not fixed. The reply must still say something,
    // and must be neither the encryption error nor the wrong-password text.
    if (c.text == nullptr) {
      // The salt decoder's description alone, without any prefix.
      EXPECT_FALSE(r.body.empty());
      EXPECT_EQ(r.body.find("加密错误"), std::string::npos) << r.body;
      EXPECT_NE(r.body, "密码错误");
    } else if (std::string_view(c.text).ends_with(": ")) {
      EXPECT_TRUE(r.body.starts_with(c.text)) << r.body;
    } else {
      EXPECT_EQ(r.body, c.text);
    }
    EXPECT_EQ(vault(), Vault::Locked);
  }
}

TEST_F(CommandsTest, FailingRandomSourceChangesNothing) {
  // The replacement reports failure each time it is asked for bytes. The old source is put back
  // right after the one call, before the checks, so that later tests in the same process do not
  // inherit the broken one.
  auto previous = crypto::set_random_source([](uint8_t*, size_t) { return false; });
  const Reply r = call("setup_master_password", R"({"password":"pw"})");
  crypto::set_random_source(previous);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.body.starts_with("加密错误: ")) << r.body;
  // Still not set up: a setup that fails for lack of random bytes must not leave a key row behind.
  EXPECT_EQ(vault(), Vault::NotSetUp);
}

TEST_F(CommandsTest, StoreWriteFailuresLeaveTheLockStateAlone) {
  enter(Vault::Unlocked);
  const std::string db = dir_->file("quorvel.db");
  // The triggers make SQLite abort any insert into or delete from master_key with a chosen
  // message, which imitates a full disk for these writes only. Reads still work, so vault() and
  // the final unlock can be trusted to answer.
  testing::exec_sql(db,
                    "CREATE TRIGGER no_key BEFORE INSERT ON master_key "
                    "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"
                    "CREATE TRIGGER no_wipe BEFORE DELETE ON master_key "
                    "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  EXPECT_EQ(call("setup_master_password", R"({"password":"other"})"),
            (Reply{false, "数据库错误: disk is full"}));
  EXPECT_EQ(vault(), Vault::Unlocked);
  EXPECT_EQ(call("wipe_all_data"), (Reply{false, "数据库错误: disk is full"}));
  EXPECT_EQ(vault(), Vault::Unlocked);
  lock(*state_);
  // The old password still opens the vault, so neither the failed setup nor the failed wipe
  // touched the stored key.
  EXPECT_EQ(call("unlock", R"({"password":"right"})"), (Reply{true, "null"}));
}

// A master-key table that cannot be read must not be taken for "not set up":
// setup would then replace a password it never checked.
TEST_F(CommandsTest, UnreadableMasterKeyTableBlocksSetup) {
  enter(Vault::Locked);
  // Puts a view in the table's place whose condition takes abs() of the smallest 64-bit integer.
  // The result has no 64-bit value, so SQLite fails with "integer overflow" when the view is read,
  // not when it is created.
  testing::exec_sql(dir_->file("quorvel.db"),
                    "ALTER TABLE master_key RENAME TO kept;"
                    "CREATE VIEW master_key AS SELECT 1 AS id WHERE abs(-9223372036854775808) > 0;");
  // The check command answers false even though the read failed. Setup therefore cannot lean on
  // that answer and has to pass the read error on, as the next call expects.
  EXPECT_EQ(call("check_has_master_password"), (Reply{true, "false"}));
  EXPECT_EQ(call("setup_master_password", R"({"password":"intruder"})"),
            (Reply{false, "数据库错误: integer overflow"}));
  // Asks the flag directly, because vault() would begin with has_master_password(), which says
  // little about a table that cannot be read.
  EXPECT_EQ(state_->is_unlocked(), false);
}

// The language is read while locked (the unlock screen is drawn in it) and
// saved only unlocked; anything but the three values is refused, and a value
// another program stored reads as "auto".
TEST_F(CommandsTest, Language) {
  enter(Vault::Locked);
  EXPECT_EQ(call("get_language"), (Reply{true, R"("auto")"}));
  EXPECT_EQ(call("save_language", R"({"value":"en"})"), (Reply{false, "应用已锁定"}));
  ASSERT_EQ(call("unlock", R"({"password":"right"})"), (Reply{true, "null"}));
  for (const char* value : {"en", "zh-CN", "auto"}) {
    SCOPED_TRACE(value);
    const std::string quoted = std::string("\"") + value + "\"";
    EXPECT_EQ(call("save_language", R"({"value":)" + quoted + "}"), (Reply{true, "null"}));
    EXPECT_EQ(call("get_language"), (Reply{true, quoted}));
  }
  // Leaves "en" stored, a value other than the default, so the read after locking shows the saved
  // choice and not a fallback. The refused values further down are also measured against it.
  ASSERT_EQ(call("save_language", R"({"value":"en"})"), (Reply{true, "null"}));
  call("lock");
  EXPECT_EQ(call("get_language"), (Reply{true, R"("en")"}));

  const struct {
    const char* args;
    const char* text;
  } refused[] = {
      {R"({"value":"fr"})",
       "invalid args `value` for command `save_language`: unknown variant `fr`, expected `auto`, "
       "`zh-CN` or `en`"},
      {R"({"value":"EN"})",
       "invalid args `value` for command `save_language`: unknown variant `EN`, expected `auto`, "
       "`zh-CN` or `en`"},
      {R"({"value":1})",
       "invalid args `value` for command `save_language`: invalid type: integer `1`, expected "
       "`auto`, `zh-CN` or `en`"},
      {"{}",
       "invalid args `value` for command `save_language`: command save_language missing required "
       "key value"},
  };
  // Unlocked on purpose: were a bad value accepted, it would be saved and show up in the read
  // after the loop, which must still give "en".
  ASSERT_EQ(call("unlock", R"({"password":"right"})"), (Reply{true, "null"}));
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call("save_language", c.args), (Reply{false, c.text}));
  }
  EXPECT_EQ(call("get_language"), (Reply{true, R"("en")"}));

  // Each entry is an SQL literal with its own quoting: the wrong case, an unknown language, a blob
  // and a number. None of them may turn the read into a failure.
  for (const char* stored : {"'EN'", "'fr'", "X'656e'", "1"}) {
    SCOPED_TRACE(stored);
    testing::exec_sql(dir_->file("quorvel.db"),
                      std::string("DELETE FROM settings WHERE key = 'language';"
                                  "INSERT INTO settings VALUES ('language', ") +
                          stored + ")");
    EXPECT_EQ(call("get_language"), (Reply{true, R"("auto")"}));
  }
}

// Compares names and order, so a command added, removed or moved in the table needs the same
// change here.
TEST(CommandNames, InTableOrder) {
  const std::vector<std::string_view> expected = {
      "check_has_master_password", "setup_master_password", "unlock", "lock",
      "create_subscription", "get_all_subscriptions", "update_subscription",
      "delete_subscription", "get_dashboard", "get_settings", "save_settings", "export_data",
      "wipe_all_data", "get_reminder_notifications", "save_reminder_notifications",
      "get_language", "save_language", "get_spending",
      "renew_subscription", "export_calendar",
      "change_master_password", "export_csv", "import_data", "get_currencies", "save_currencies",
      "save_rate", "import_rates", "update_rates", "get_overdue", "undo_renewal",
      "get_price_changes", "get_upcoming_price_changes",
      "delete_price_change", "get_payments", "save_payment", "delete_payment", "record_past_payments",
      "get_history", "export_backup", "export_payments_csv"};
  EXPECT_EQ(command_names(), expected);
}

}  // namespace
}  // namespace quillory
