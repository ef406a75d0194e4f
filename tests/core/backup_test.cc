// The backup through the dispatcher, on a real file with a fixed clock
// (2026-03-10 noon, UTC): export_backup taken back whole after a wipe and a
// new master password, a merge's counts, the refusals that leave the store as
// it was, and the payments as CSV.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillory/commands.h"
#include "quillory/json.h"
#include "test_util.h"

namespace quillory {

// Runs the backup commands through dispatch on a store in a temporary directory and compares the
// answers, often as whole texts. BackupTest sets a master password first, which leaves the store
// unlocked, and fill() writes one varied store that several tests start from. A test then exports,
// changes or wipes the store, imports, and exports again. The clock never moves, so exported_at
// stays the same and two equal exports mean equal contents. What the backup leaves out, such as
// reference rates, is read straight from the database file.
void PrintTo(const Reply& r, std::ostream* os);

namespace {

using Json = nlohmann::json;
using testing::make_subscription;
using testing::query_column;
using testing::ScopedTz;
using testing::TempDir;

class BackupTest : public ::testing::Test {
 protected:
  BackupTest() {
    EXPECT_EQ(call("setup_master_password", R"({"password":"first"})"), (Reply{true, "null"}));
  }

  Reply call(std::string_view command, const std::string& args = "{}") {
    return dispatch(state_, command, args);
  }
  // A command's answer that is a text, as that text.
  std::string text_of(std::string_view command) {
    const Reply r = call(command);
    EXPECT_TRUE(r.ok) << command << ": " << r.body;
    // A refusal's body is plain text rather than JSON, and parsing it would throw, so a failed
    // command gives an empty text after the failure has been recorded.
    return r.ok ? Json::parse(r.body).get<std::string>() : std::string();
  }
  Reply import(const std::string& text, const char* mode) {
    // Dumping the arguments escapes the file's text as one JSON string. A broken file therefore
    // still arrives in well-formed arguments, and the refusal is about the file itself.
    return call("import_data", Json{{"text", text}, {"mode", mode}}.dump());
  }
  // A fatal assertion leaves only this helper, not the calling test, so the test goes on after a
  // refused command.
  void ok(std::string_view command, const std::string& args) {
    ASSERT_EQ(call(command, args), (Reply{true, "null"})) << command << " " << args;
  }
  void add(const Subscription& s) { ok("create_subscription", R"({"subscription":)" + to_json(s) + "}"); }
  void pay(const std::string& id, const std::string& due, double amount, const std::string& status,
           const std::string& note = "") {
    // The due date also serves as the date paid, and both time stamps are fixed, so the expected
    // exports can be written out in full.
    const Payment p{id, due, due, amount, "¥", status, note, "2026-01-01T00:00:00.000Z",
                    "2026-01-02T00:00:00.000Z"};
    ok("save_payment", R"({"payment":)" + to_json(p) + "}");
  }
  std::string path() const { return dir_.file("quorvel.db"); }

  // Every kind of row: records with and without optional keys and with texts
  // a spreadsheet or a JSON writer could trip on, paid and skipped bills, a
  // change behind and one ahead, and every setting a user can choose.
  void fill() {
    // The name starts with an equals sign and holds a comma, quotes and a line break, which the
    // CSV test needs for its guarding and quoting.
    Subscription plain = make_subscription("a-plain", "2026-04-01");
    plain.name = "=SUM(A1), \"quoted\"\nline";
    add(plain);
    Subscription terms = make_subscription("b-terms", "2026-03-31");
    terms.cycle = "P3M";
    terms.trial_ends = "2026-03-20";
    terms.notice_days = 14;
    terms.extra_reminders = {30, 7};
    terms.started_on = "2025-03-31";
    add(terms);
    add(make_subscription("c-once", "2026-05-05"));
    pay("a-plain", "2026-03-01", 25.0, "paid", "first, \"bill\"");
    pay("a-plain", "2026-02-01", 0.0, "skipped");
    pay("b-terms", "2025-12-31", 60.5, "paid");
    Subscription dearer = terms;
    dearer.price = 99.5;
    // Each update with price_from leaves a price change behind: 99.5 from 2026-01-01, then 120
    // from 2026-06-30. With the clock at 2026-03-10 the first is in force and the second still
    // ahead.
    ok("update_subscription", R"({"subscription":)" + to_json(dearer) + R"(,"price_from":"2026-01-01"})");
    dearer.price = 120.0;
    ok("update_subscription", R"({"subscription":)" + to_json(dearer) + R"(,"price_from":"2026-06-30"})");
    // The values differ from the defaults 5, ¥ and 3 of an empty store, so a restore that dropped
    // them would show in the next export.
    ok("save_settings", R"({"settings":{"auto_lock_minutes":12,"default_currency":"$","remind_days":6}})");
    ok("save_reminder_notifications", R"({"value":"off"})");
    ok("save_language", R"({"value":"en"})");
    ok("save_currencies", R"({"main":"USD","codes":{"X$":"XXX","¥":null},"auto_update":"on"})");
    ok("save_rate", R"({"code":"GBP","per_eur":0.85})");
    // A reference rate is fetched again, not backed up.
    testing::exec_sql(path(), "INSERT INTO exchange_rates VALUES ('JPY', 160.5, '2026-03-09', 'ECB')");
  }

  // Members are built in this order and destroyed in reverse: the time zone is set before the
  // store opens, and the directory object outlives the store that has its file there.
  ScopedTz tz_{"UTC"};
  TempDir dir_;
  AppState state_{testing::open_store(dir_, [] { return testing::kNoonMarch10; })};
};

TEST_F(BackupTest, ComesBackWholeAfterAWipeAndANewPassword) {
  fill();
  const std::string backup = text_of("export_backup");
  const std::string records = text_of("export_data");

  const Json parsed = Json::parse(backup);
  EXPECT_EQ(parsed["format"], "quillory-backup");
  EXPECT_EQ(parsed["version"], 1);
  EXPECT_EQ(parsed["exported_at"], "2026-03-10T12:00:00.000Z");
  // The records exactly as export_data writes them, one level further in.
  std::string indented = records;
  // Each line break grows into three characters, and the step of 3 moves past them; without it the
  // same break would be found again for ever. A break inside a name is written as an escape in
  // JSON, so only the layout is touched.
  for (size_t at = 0; (at = indented.find('\n', at)) != std::string::npos; at += 3) {
    indented.replace(at, 1, "\n  ");
  }
  EXPECT_NE(backup.find("\"subscriptions\": " + indented + ",\n  \"payments\": [\n    {"),
            std::string::npos)
      << backup;
  EXPECT_EQ(parsed["payments"].size(), 3u);
  // The list goes by record before date: b-terms has the oldest bill, 2025-12-31, yet a-plain's
  // 2026-02-01 comes first, although it was saved after the one of 2026-03-01.
  EXPECT_EQ(parsed["payments"][0]["due_date"], "2026-02-01");
  EXPECT_EQ(parsed["price_changes"].size(), 2u);
  // The change carries the terms before it as well as after, here 15.0 and 99.5. Numbers are
  // compared by value, so 15 and 15.0 would be equal.
  EXPECT_EQ(parsed["price_changes"][0],
            Json::parse(R"({"subscription_id":"b-terms","effective_from":"2026-01-01","price":99.5,)"
                        R"("currency":"¥","cycle":"P3M","before_price":15.0,"before_currency":"¥",)"
                        R"("before_cycle":"P3M"})"));
  // as_of is the clock's day when the rate was saved. JPY is missing because only typed-in rates
  // are listed.
  EXPECT_EQ(parsed["settings"],
            Json::parse(R"({"auto_lock_minutes":12,"default_currency":"$","remind_days":6,)"
                        R"("reminder_notifications":"off","language":"en","main_currency":"USD",)"
                        R"("currency_codes":{"X$":"XXX","¥":null},"rates_auto_update":"on",)"
                        R"("manual_rates":[{"code":"GBP","per_eur":0.85,"as_of":"2026-03-10"}]})"));
  // Neither the master password's hash nor the key.
  for (const std::string& secret : query_column(path(), "SELECT verifier FROM master_key UNION ALL "
                                                        "SELECT encrypted_data_key FROM master_key "
                                                        "UNION ALL SELECT salt FROM master_key")) {
    EXPECT_EQ(backup.find(secret), std::string::npos);
  }

  ok("wipe_all_data", "{}");
  // Wiping removes the master password too, so a new one has to be set before the import. The
  // backup comes back under it without the first password being given.
  ok("setup_master_password", R"({"password":"second"})");
  // Replacing counts each record of the file as added, even when the same record is stored
  // already, as the second import below shows; updated stays 0.
  EXPECT_EQ(import(backup, "replace"),
            (Reply{true, R"({"added":3,"updated":0,"payments":3,"price_changes":2})"}));
  EXPECT_EQ(text_of("export_backup"), backup);
  EXPECT_EQ(call("get_language"), (Reply{true, R"("en")"}));
  // Replacing again over itself changes nothing either.
  EXPECT_EQ(import(backup, "replace"),
            (Reply{true, R"({"added":3,"updated":0,"payments":3,"price_changes":2})"}));
  EXPECT_EQ(text_of("export_backup"), backup);
}

TEST_F(BackupTest, AnEmptyStoreWritesTheThreeSettingsAndEmptyTables) {
  // The three settings are written with their defaults even when nobody has chosen them, and
  // manual_rates as an empty list. Language, main currency and the other choices fill() makes
  // appear only once set.
  EXPECT_EQ(text_of("export_backup"),
            "{\n  \"format\": \"quillory-backup\",\n  \"version\": 1,\n"
            "  \"exported_at\": \"2026-03-10T12:00:00.000Z\",\n  \"subscriptions\": [],\n"
            "  \"payments\": [],\n  \"price_changes\": [],\n  \"settings\": {\n"
            "    \"auto_lock_minutes\": 5,\n    \"default_currency\": \"¥\",\n"
            "    \"remind_days\": 3,\n    \"manual_rates\": []\n  }\n}");
}

TEST_F(BackupTest, ReplacingRestoresEveryTableAsTheFileHasIt) {
  fill();
  const std::string backup = text_of("export_backup");
  // Afterwards: another record with its bill, another bill and change of a
  // record the file has, other settings and another rate typed in.
  add(make_subscription("d-later"));
  pay("d-later", "2026-01-15", 3.0, "paid");
  pay("a-plain", "2026-01-01", 4.0, "paid");
  // The deleted change has to come back, while the record, the bills and the CHF rate added here
  // have to go, for the two exports to agree.
  ok("delete_price_change", R"({"id":"b-terms","effective_from":"2026-01-01"})");
  ok("save_language", R"({"value":"zh-CN"})");
  ok("save_rate", R"({"code":"CHF","per_eur":0.95})");
  EXPECT_TRUE(import(backup, "replace").ok);
  EXPECT_EQ(text_of("export_backup"), backup);
  // Only manual rates are swapped for those in the file: CHF goes, GBP is there again, and the
  // fetched JPY rate stays though the backup does not mention it.
  EXPECT_EQ(query_column(path(), "SELECT code || ' ' || source FROM exchange_rates ORDER BY code"),
            (std::vector<std::string>{"GBP manual", "JPY ECB"}));
}

TEST_F(BackupTest, MergingAddsAndUpdatesByKeyAndKeepsTheRest) {
  add(make_subscription("a-plain", "2026-04-01"));
  add(make_subscription("kept"));
  pay("a-plain", "2026-03-01", 1.0, "paid");
  pay("a-plain", "2026-02-01", 2.0, "paid");
  pay("kept", "2026-02-15", 5.0, "paid");
  ok("save_language", R"({"value":"zh-CN"})");
  Subscription dearer = make_subscription("a-plain", "2026-04-01");
  dearer.price = 40.0;
  // The file has a bill for kept but not the record itself. Merging accepts that because the
  // record is already stored.
  const std::string file =
      R"({"format":"quillory-backup","version":1,"subscriptions":[)" + to_json(dearer) + "," +
      to_json(make_subscription("new", "2026-06-01")) +
      R"(],"payments":[{"subscription_id":"a-plain","due_date":"2026-03-01","paid_on":"2026-03-02",)"
      R"("amount":30.0,"currency":"¥","status":"paid","note":"","created_at":"x","updated_at":"y"},)"
      R"({"subscription_id":"kept","due_date":"2026-03-15","paid_on":"2026-03-15","amount":5.0,)"
      R"("currency":"¥","status":"skipped","note":"","created_at":"x","updated_at":"y"}],)"
      R"("price_changes":[{"subscription_id":"a-plain","effective_from":"2026-02-20","price":40.0,)"
      R"("currency":"¥","cycle":"monthly","before_price":12.5,"before_currency":"¥",)"
      R"("before_cycle":"monthly"}],"settings":{"language":"en"}})";
  // One record is new and one updates a-plain. The 2 payments count an overwritten bill and a new
  // one alike: a-plain's 2026-03-01 goes from 1.0 to 30.0, and kept gains 2026-03-15.
  EXPECT_EQ(import(file, "merge"),
            (Reply{true, R"({"added":1,"updated":1,"payments":2,"price_changes":1})"}));
  // A bill is identified by record and due date together. The file's 2026-03-01 therefore meets
  // the stored one, and 2026-02-01, absent from the file, keeps its 2.0.
  EXPECT_EQ(query_column(path(), "SELECT subscription_id || ' ' || due_date || ' ' || amount FROM "
                                 "payments ORDER BY subscription_id, due_date"),
            (std::vector<std::string>{"a-plain 2026-02-01 2.0", "a-plain 2026-03-01 30.0",
                                      "kept 2026-02-15 5.0", "kept 2026-03-15 5.0"}));
  // The file's change is the history: none is added for today.
  EXPECT_EQ(call("get_price_changes", R"({"id":"a-plain"})"),
            (Reply{true, R"([{"effective_from":"2026-02-20","price":40.0,"currency":"¥","cycle":"monthly"}])"}));
  EXPECT_EQ(call("get_language"), (Reply{true, R"("en")"}));
  // A file without the other tables answers as an import of records does.
  EXPECT_EQ(import(R"({"format":"quillory-backup","version":1,"subscriptions":[]})", "merge"),
            (Reply{true, R"({"added":0,"updated":0})"}));
}

TEST_F(BackupTest, RefusalsNameTheRowAndLeaveTheStoreAsItWas) {
  fill();
  const std::string before = text_of("export_backup");
  const Json good = Json::parse(before);
  struct Case {
    const char* what;
    // The mode decides some cases: a-plain's own bill passes as row 1 of the merge with the ghost
    // record, but is refused when replacing, since an empty list of records leaves none to hold
    // it.
    const char* mode;
    std::string file;
    // The whole message is compared. Rows are counted from 1, so the bill that repeats the first
    // is reported as row 3. The text that is cut short has 57 characters, and its error stands at
    // column 58, just past the end.
    std::string failure;
  } cases[] = {
      {"another version", "merge", R"({"format":"quillory-backup","version":2,"subscriptions":[]})",
       "备份文件的版本 2 不受支持（本程序读取版本 1）"},
      {"no version", "merge", R"({"format":"quillory-backup","subscriptions":[]})",
       "备份文件的版本 (none) 不受支持（本程序读取版本 1）"},
      {"a bill on no date", "merge",
       R"({"format":"quillory-backup","version":1,"subscriptions":[],"payments":[)"
       R"({"subscription_id":"a-plain","due_date":"2026-02-30","paid_on":"2026-03-01","amount":1,)"
       R"("currency":"¥","status":"paid","note":"","created_at":"x","updated_at":"y"}]})",
       "第 1 条付款无效: invalid value: string \"2026-02-30\", expected a date YYYY-MM-DD for "
       "`due_date`"},
      {"an unknown status", "merge",
       R"({"format":"quillory-backup","version":1,"subscriptions":[],"payments":[)"
       R"({"subscription_id":"a-plain","due_date":"2026-02-01","paid_on":"2026-03-01","amount":1,)"
       R"("currency":"¥","status":"refunded","note":"","created_at":"x","updated_at":"y"}]})",
       "第 1 条付款无效: invalid value: string \"refunded\", expected `paid` or `skipped` for "
       "`status`"},
      // No text gives a non-finite amount: the reader refuses one past a
      // double's range.
      {"an amount past a double", "merge",
       R"({"format":"quillory-backup","version":1,"subscriptions":[],"payments":[)"
       R"({"subscription_id":"a-plain","due_date":"2026-02-01","paid_on":"2026-03-01","amount":)"
       R"(1e999,"currency":"¥","status":"paid","note":"","created_at":"x","updated_at":"y"}]})",
       "导入的 JSON 无效: number overflow parsing '1e999'"},
      {"an amount that is no number", "merge",
       R"({"format":"quillory-backup","version":1,"subscriptions":[],"payments":[)"
       R"({"subscription_id":"a-plain","due_date":"2026-02-01","paid_on":"2026-03-01","amount":)"
       R"("12","currency":"¥","status":"paid","note":"","created_at":"x","updated_at":"y"}]})",
       "第 1 条付款无效: invalid type: string \"12\", expected a double"},
      {"a change on no date", "merge",
       R"({"format":"quillory-backup","version":1,"subscriptions":[],"price_changes":[)"
       R"({"subscription_id":"a-plain","effective_from":"soon","price":1,"currency":"¥",)"
       R"("cycle":"monthly","before_price":1,"before_currency":"¥","before_cycle":"monthly"}]})",
       "第 1 条价格变动无效: invalid value: string \"soon\", expected a date YYYY-MM-DD for "
       "`effective_from`"},
      {"a bill twice", "merge",
       R"({"format":"quillory-backup","version":1,"subscriptions":[],"payments":[)" +
           good["payments"][0].dump() + "," + good["payments"][1].dump() + "," +
           good["payments"][0].dump() + "]}",
       "第 3 条付款无效: 与第 1 条重复"},
      {"a record's bad field", "merge",
       R"({"format":"quillory-backup","version":1,"subscriptions":[{"id":"x"}]})",
       "第 1 条记录无效: missing field `name`"},
      {"a bill of a record nowhere", "merge",
       R"({"format":"quillory-backup","version":1,"subscriptions":[],"payments":[)" +
           good["payments"][0].dump() + R"(,{"subscription_id":"ghost","due_date":"2026-02-01",)"
           R"("paid_on":"2026-03-01","amount":1,"currency":"¥","status":"paid","note":"",)"
           R"("created_at":"x","updated_at":"y"}]})",
       "第 2 条付款的记录 \"ghost\" 既不在文件中，也不在已存的记录中"},
      // Replacing keeps no record the file leaves out, so nor its bills.
      {"a bill of a record only stored, replacing", "replace",
       R"({"format":"quillory-backup","version":1,"subscriptions":[],"payments":[)" +
           good["payments"][0].dump() + "]}",
       "第 1 条付款的记录 \"a-plain\" 既不在文件中，也不在已存的记录中"},
      {"a change of a record nowhere", "merge",
       R"({"format":"quillory-backup","version":1,"subscriptions":[],"price_changes":[)"
       R"({"subscription_id":"ghost","effective_from":"2026-01-01","price":1,"currency":"¥",)"
       R"("cycle":"monthly","before_price":1,"before_currency":"¥","before_cycle":"monthly"}]})",
       "第 1 条价格变动的记录 \"ghost\" 既不在文件中，也不在已存的记录中"},
      {"an unknown language", "replace",
       R"({"format":"quillory-backup","version":1,"subscriptions":[],"settings":{"language":"fr"}})",
       "备份文件无效: invalid value: string \"fr\", expected `auto`, `zh-CN` or `en` for `language`"},
      {"a rate out of range", "merge",
       R"({"format":"quillory-backup","version":1,"subscriptions":[],"settings":{"manual_rates":)"
       R"([{"code":"GBP","per_eur":0,"as_of":"2026-01-01"}]}})",
       "备份文件无效: element 1 of `manual_rates`: invalid value: the rate of \"GBP\" on "
       "\"2026-01-01\", expected a currency other than EUR, 0.0001 to 10000000 per euro and a date"},
      {"no records", "replace", R"({"format":"quillory-backup","version":1})",
       "备份文件无效: missing member `subscriptions`"},
      {"payments that are no list", "merge",
       R"({"format":"quillory-backup","version":1,"subscriptions":[],"payments":{}})",
       "备份文件无效: invalid type: map, expected a sequence for `payments`"},
      {"cut short", "merge", R"({"format":"quillory-backup","version":1,"subscriptions":[)",
       "导入的 JSON 无效: parse error at line 1, column 58: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      // Any other object is no backup, and answers as it always did.
      {"another object", "merge", R"({"subscriptions":[]})",
       "导入的 JSON 无效: invalid type: map, expected a sequence"},
      {"another format", "merge", R"({"format":"other","version":1,"subscriptions":[]})",
       "导入的 JSON 无效: invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = import(c.file, c.mode);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, c.failure);
    // Checked after each case, because the cases share one store: a row let in by one refusal
    // would change what the next starts from.
    EXPECT_EQ(text_of("export_backup"), before);
  }
}

TEST_F(BackupTest, PaymentsCsvNamesEachRecordAndGuardsItsCells) {
  fill();
  // The file opens with a UTF-8 byte order mark and ends its rows with CRLF, while the line break
  // in the name stays a bare LF inside quotes. The name gets an apostrophe before its equals sign,
  // so that a spreadsheet takes it for text, and its quotes are doubled. Rows run by due date
  // here, from 2025-12-31 on, unlike the backup's list.
  EXPECT_EQ(text_of("export_payments_csv"),
            "\xEF\xBB\xBFsubscription_id,name,due_date,paid_on,amount,currency,status,note,"
            "created_at,updated_at\r\n"
            "b-terms,Service b-terms,2025-12-31,2025-12-31,60.5,¥,paid,\"\",2026-01-01T00:00:00.000Z,"
            "2026-01-02T00:00:00.000Z\r\n"
            "a-plain,\"'=SUM(A1), \"\"quoted\"\"\nline\",2026-02-01,2026-02-01,0.0,¥,skipped,"
            "\"\",2026-01-01T00:00:00.000Z,2026-01-02T00:00:00.000Z\r\n"
            "a-plain,\"'=SUM(A1), \"\"quoted\"\"\nline\",2026-03-01,2026-03-01,25.0,¥,paid,"
            "\"first, \"\"bill\"\"\",2026-01-01T00:00:00.000Z,2026-01-02T00:00:00.000Z\r\n");
}

TEST_F(BackupTest, LockedAnswersNothing) {
  ok("lock", "{}");
  EXPECT_EQ(call("export_backup"), (Reply{false, "应用已锁定"}));
  EXPECT_EQ(call("export_payments_csv"), (Reply{false, "应用已锁定"}));
}

}  // namespace
}  // namespace quillory
