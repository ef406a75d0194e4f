// Import and CSV export: every bad file is refused with a text naming the
// record and the reason and changes nothing; merge and replace on a store with
// rows; round trips through both formats for records full of awkward texts
// and numbers; and I/O faults in the middle of an import.

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillory/commands.h"
#include "fault_vfs.h"
#include "test_util.h"
#include "quillory/transfer.h"

namespace quillory {
namespace {

using testing::TempDir;

// The twelve columns a CSV export has when no record uses an optional one. It is an array and not
// a pointer, so sizeof counts the line end and the final NUL; the billing day test cuts the line
// end off that way.
constexpr char kHeader[] =
    "id,name,category,price,cycle,currency,next_billing_date,remind_days,status,notes,"
    "created_at,updated_at\r\n";

// The text is escaped as a JSON string, so quotes, line ends and control characters in a file
// survive the trip. The mode is pasted in as it is and must need no escaping.
std::string import_args(std::string_view text, std::string_view mode) {
  std::string out = "{\"text\":";
  json_text::append_string(out, text);
  out += ",\"mode\":\"" + std::string(mode) + "\"}";
  return out;
}

std::string json_of(const std::vector<Subscription>& list) { return to_pretty_json(list); }

// Every test starts from an unlocked store with two rows: "a" due on 2026-01-15 and "b" due on
// 2026-03-01. Lists come back ordered by that date, which is why tests can address records by
// index.
class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_unique<AppState>(testing::open_store(dir_));
    // Comes first because a locked store refuses commands; the tests lock it again where they need
    // that.
    ASSERT_TRUE(setup_master_password(*state_, "pw"));
    // The "$" and the 4 come back later as the currency and remind_days of imported records that
    // leave those fields out, so they differ from the "¥" and 3 of make_subscription.
    ASSERT_TRUE(save_settings(*state_, AppSettings{9, "$", 4}));
    ASSERT_TRUE(create_subscription(*state_, testing::make_subscription("a")));
    ASSERT_TRUE(create_subscription(*state_, testing::make_subscription("b", "2026-03-01")));
  }
  // Goes through dispatch with JSON arguments, so the checks of the arguments and the exact reply
  // text are tested along with the reader.
  Reply import(std::string_view text, std::string_view mode = "merge") {
    return dispatch(*state_, "import_data", import_args(text, mode));
  }
  std::string exported() { return export_data(*state_).value(); }
  std::string csv() { return export_csv(*state_).value(); }

  // Declared before state_ and therefore destroyed after it: the store is closed while its
  // directory object still exists.
  TempDir dir_;
  std::unique_ptr<AppState> state_;
};

// Each case pairs a file with its full answer, and the export is compared after each one, so a
// refusal that had already written or deleted a row would show.
TEST_F(Transfer, BadFilesAreRefusedWithTheirReasonAndChangeNothing) {
  // Several cases cut the closing brace off this record with substr and append one more key, which
  // leaves a record that is valid except for that key.
  const std::string good = to_json(testing::make_subscription("x"));
  const std::string csv_row =
      "x,Name,cat,15.0,monthly,¥,2026-01-15,3,active,,2026-01-01T00:00:00.000Z,"
      "2026-01-01T00:00:00.000Z\r\n";
  // The four columns are enough for an import, so a case built on them fails for its own fault and
  // not for a missing field.
  const std::string short_header = "name,price,cycle,next_billing_date\r\n";
  // The outer array and the record already take two levels, so nested(7) reaches nine, one more
  // than the eight allowed.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // With the leading 0 the array holds 1101 numbers, which is over the limit of 1024 values for
  // one element.
  auto repeated = [](std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  const struct {
    std::string name;
    std::string text;
    std::string mode;
    std::string answer;
  } cases[] = {
      {"not JSON", "[{\"id\":", "merge",
       "导入的 JSON 无效: parse error at line 1, column 8: syntax error while parsing value - unexpected end of input; expected "
       "'[', '{', or a literal"},
      {"nothing but blanks", " \r\n\t ", "merge",
       "无法识别导入的文件: 应为本程序导出的 JSON（订阅记录的数组）或 CSV（首行为字段名）"},
      // Text that is not JSON is read as CSV, and its first line is a header.
      {"text that names no column", "hello, world", "merge",
       "CSV 表头无效（第 1 行）: 未知的列 \"hello\"（第 1 列；可用的列: id、名称、分类、价格、"
       "周期、货币、下次续费、提醒天数、状态、备注、created_at、updated_at、billing_day、"
       "试用最后一天、提前取消天数、extra_reminders、开始订阅日期）"},
      {"an object", R"({"subscriptions":[]})", "replace",
       "导入的 JSON 无效: invalid type: map, expected a sequence"},
      {"an array of numbers", "[1]", "merge",
       "第 1 条记录无效: invalid type: integer `1`, expected struct Subscription"},
      {"a record missing its name", "[" + good + R"(,{"id":"y"}])", "merge",
       "第 2 条记录无效: missing field `name`"},
      {"a wrong type", R"([{"id":"y","price":"15"}])", "merge",
       "第 1 条记录无效: invalid type: string \"15\", expected a double"},
      {"a duplicate id", "[" + good + "," + to_json(testing::make_subscription("y")) + "," + good +
                             "]",
       "replace", "第 3 条记录无效: id \"x\" 与第 1 条记录重复"},
      // A record needs two levels; nesting is refused long before it could
      // cost memory or stack.
      {"deep nesting", "[" + good + "," + nested(200000) + "]", "merge",
       "导入的 JSON 无效: element 2 is nested deeper than 8 levels"},
      {"nesting one level too deep",
       "[" + good.substr(0, good.size() - 1) + R"(,"x":)" + nested(7) + "}]", "merge",
       "导入的 JSON 无效: element 1 is nested deeper than 8 levels"},
      {"a record of many tiny values",
       "[" + good.substr(0, good.size() - 1) + R"(,"x":[0)" + repeated(",0", 1100) + "]}]",
       "merge", "导入的 JSON 无效: element 1 holds more than 1024 values"},
      {"CSV with a wrong header", "id,name,price,colour\r\n", "merge",
       "CSV 表头无效（第 1 行）: 未知的列 \"colour\"（第 4 列；可用的列: id、名称、分类、价格、"
       "周期、货币、下次续费、提醒天数、状态、备注、created_at、updated_at、billing_day、"
       "试用最后一天、提前取消天数、extra_reminders、开始订阅日期）"},
      {"CSV with an unnamed column", "name,,price,cycle,next_billing_date\r\n", "merge",
       "CSV 表头无效（第 1 行）: 第 2 列没有列名"},
      {"CSV without a price column", "name,cycle,next_billing_date\r\n", "merge",
       "CSV 表头无效（第 1 行）: 缺少列 \"price\""},
      {"CSV with a column twice", "name,price,Name\r\n", "merge",
       "CSV 表头无效（第 1 行）: 列 \"name\" 出现了两次（第 1 列和第 3 列）"},
      {"CSV header of endless columns", "name" + std::string(10000, ','), "merge",
       "CSV 表头无效（第 1 行）: 有多于 81 个字段"},
      {"CSV with a quote left open", kHeader + csv_row + "y,\"Open,cat\r\n", "merge",
       "第 2 条记录无效（第 3 行）: 引号没有闭合"},
      {"CSV with too few cells", std::string(kHeader) + "\r\n" + csv_row + "y,Name,cat\r\n",
       "merge", "第 2 条记录无效（第 4 行）: 有 3 个字段，表头有 12 个"},
      // A record is cut off one cell past the header's width.
      {"CSV with endless cells", short_header + "A,1,monthly,2026-01-01" + std::string(1 << 20, ','),
       "merge", "第 1 条记录无效（第 2 行）: 字段比表头的 4 个多"},
      {"CSV with a notice period that is no number",
       "name,price,cycle,next_billing_date,notice_days\r\nA,1,monthly,2026-01-01,x\r\n", "merge",
       "第 1 条记录无效（第 2 行）: notice_days \"x\" 不是整数"},
      {"CSV with leads that are no numbers",
       "name,price,cycle,next_billing_date,extra_reminders\r\nA,1,monthly,2026-01-01,7 x\r\n",
       "merge", "第 1 条记录无效（第 2 行）: extra_reminders \"7 x\" 不是以空格分隔的整数"},
      {"CSV with a lead twice",
       "name,price,cycle,next_billing_date,extra_reminders\r\nA,1,monthly,2026-01-01,7 1 7\r\n",
       "merge",
       "第 1 条记录无效（第 2 行）: invalid value: integer `7` repeated, expected a sequence of "
       "distinct numbers of days 0-365 for `extra_reminders`"},
      {"CSV with a trial ending on no day",
       "name,price,cycle,next_billing_date,trial_ends\r\nA,1,monthly,2026-01-01,2026/2/30\r\n",
       "merge",
       "第 1 条记录无效（第 2 行）: invalid value: string \"2026/2/30\", expected a date "
       "YYYY-MM-DD for `trial_ends`"},
      {"CSV with a notice period of no days",
       "name,price,cycle,next_billing_date,notice_days\r\nA,1,monthly,2026-01-01,0\r\n", "merge",
       "第 1 条记录无效（第 2 行）: invalid value: integer `0`, expected a number of days 1-365 for "
       "`notice_days`"},
      {"a JSON record with a notice period too long",
       "[" + good.substr(0, good.size() - 1) + R"(,"notice_days":400}])", "merge",
       "第 1 条记录无效: invalid value: integer `400`, expected a number of days 1-365 for "
       "`notice_days`"},
      {"CSV with a cell outside the columns", short_header + "A,1,monthly,2026-01-01,x\r\n",
       "merge", "第 1 条记录无效（第 2 行）: 第 5 个字段 \"x\" 不在任何一列下（表头有 4 列）"},
      {"CSV with a stray quote", kHeader + std::string("y,Na\"me,cat\r\n"), "merge",
       "第 1 条记录无效（第 2 行）: 第 2 个字段未加引号却含有引号"},
      {"CSV with text after a quote", kHeader + std::string("y,\"Name\"x,cat\r\n"), "merge",
       "第 1 条记录无效（第 2 行）: 第 2 个字段的结束引号后还有字符"},
      {"CSV with a bad price", short_header + "A,¥15,monthly,2026-01-01\r\n", "merge",
       "第 1 条记录无效（第 2 行）: price \"¥15\" 不是数字"},
      {"CSV without a date",
       short_header + "\"A\r\nB\",1,monthly,2026-01-01\r\nC,1,weekly,\r\n", "merge",
       "第 2 条记录无效（第 4 行）: missing field `next_billing_date`"},
      {"CSV with remind_days out of range",
       "name,price,cycle,next_billing_date,remind_days\r\nA,1,monthly,2026-01-01,3000000000\r\n",
       "merge",
       "第 1 条记录无效（第 2 行）: invalid value: integer `3000000000`, expected a 32-bit "
       "integer"},
      {"a text over 64 MiB", "[" + std::string(transfer::kMaxImportBytes, ' ') + "]", "replace",
       "导入的文件有 67108866 字节，超过了 67108864 字节（64 MiB）的上限"},
      {"an unknown mode", "[]", "append",
       "invalid args `mode` for command `import_data`: unknown variant \"append\", expected "
       "`merge` or `replace`"},
  };
  // Bytes that are not UTF-8 cannot travel in the argument's JSON; the reader
  // refuses them itself.
  EXPECT_EQ(transfer::read_import("name,price,cycle,next_billing_date\r\n\xff,1,monthly,2026-01-01",
                                  {}).error(),
            "导入的 CSV 不是有效的 UTF-8 文本");
  // Taken once before the loop, so every case is measured against the same starting rows and small
  // changes cannot add up unseen.
  const std::string before = exported();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import(c.text, c.mode), (Reply{false, c.answer}));
    EXPECT_EQ(exported(), before);
  }
  EXPECT_EQ(dispatch(*state_, "import_data", R"({"mode":"merge"})"),
            (Reply{false,
                   "invalid args `text` for command `import_data`: command import_data missing "
                   "required key text"}));
  // An empty array with replace is a valid import that would clear the list, so here the lock
  // alone explains the refusal.
  lock(*state_);
  EXPECT_EQ(import("[]", "replace"), (Reply{false, "应用已锁定"}));
  EXPECT_EQ(dispatch(*state_, "export_csv", "{}"), (Reply{false, "应用已锁定"}));
}

// The file has one id the store knows and one it does not, which gives updated 1 and added 1; "b"
// is absent from the file and must stay as it is.
TEST_F(Transfer, MergeReplacesRowsOfTheSameIdAndInsertsTheRest) {
  Subscription a = testing::make_subscription("a", "2027-07-07");
  a.name = "Restored";
  // Both times differ from the stored ones, so the comparison with the list below fails if a merge
  // keeps the row's creation time or stamps the time of the import.
  a.created_at = "2020-01-01T00:00:00.000Z";
  a.updated_at = "2020-02-02T00:00:00.000Z";
  Subscription c = testing::make_subscription("c", "2026-02-01");
  EXPECT_EQ(import(json_of({a, c})), (Reply{true, R"({"added":1,"updated":1})"}));
  // Every column as the file has it, created_at included.
  auto list = get_all_subscriptions(*state_).value();
  // A hard stop, since the lines below index into the list. By date the order is c (2026-02-01), b
  // (2026-03-01), a (2027-07-07).
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], c);
  EXPECT_EQ(list[1], testing::make_subscription("b", "2026-03-01"));
  EXPECT_EQ(list[2], a);
  EXPECT_EQ(get_settings(*state_).value(), (AppSettings{9, "$", 4}));
}

TEST_F(Transfer, ReplaceDeletesEveryRowFirstAndKeepsSettingsAndPassword) {
  Subscription a = testing::make_subscription("a", "2027-07-07");
  a.notes = "from the file";
  Subscription c = testing::make_subscription("c");
  // "a" was in the store, yet it counts as added: the rows are gone before the first record is
  // written, so replace has nothing to update.
  EXPECT_EQ(import(json_of({a, c}), "replace"), (Reply{true, R"({"added":2,"updated":0})"}));
  EXPECT_EQ(get_all_subscriptions(*state_).value(), (std::vector<Subscription>{c, a}));
  EXPECT_EQ(get_settings(*state_).value(), (AppSettings{9, "$", 4}));
  // An empty array is a valid file, and replacing with it is how other tests in this file empty
  // the store.
  EXPECT_EQ(import("[]", "replace"), (Reply{true, R"({"added":0,"updated":0})"}));
  EXPECT_EQ(exported(), "[]");
  // Locking and unlocking with the first password shows that the import left the stored password
  // data alone.
  lock(*state_);
  EXPECT_TRUE(unlock(*state_, "pw"));
}

// The file begins with a byte order mark and its last line has no line end; both must read
// normally. The missing columns and the unquoted empty cells take defaults, partly from the
// settings saved in SetUp.
TEST_F(Transfer, FieldsLeftOutTakeTheirDefaults) {
  const std::string text =
      "\xEF\xBB\xBFname,price,cycle,next_billing_date,currency,status\r\n"
      "Plain,12.5,yearly,2026-09-01,,\r\n"
      "Kept,1,weekly,2026-09-02,\"\",paused";
  ASSERT_EQ(import(text), (Reply{true, R"({"added":2,"updated":0})"}));
  auto list = get_all_subscriptions(*state_).value();
  ASSERT_EQ(list.size(), 4u);
  // A random UUID: the third group starts with the version digit 4 and the fourth with one of 8,
  // 9, a or b for the variant.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::regex timestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  // Both new dates fall after those of "a" and "b", so the imported records are at index 2 and 3.
  const Subscription& plain = list[2];
  EXPECT_EQ(plain.name, "Plain");
  EXPECT_TRUE(std::regex_match(plain.id, uuid)) << plain.id;
  EXPECT_EQ(plain.price, 12.5);
  EXPECT_EQ(plain.currency, "$");
  EXPECT_EQ(plain.remind_days, 4);
  EXPECT_EQ(plain.status, "active");
  EXPECT_EQ(plain.category, "其他");
  EXPECT_EQ(plain.notes, "");
  EXPECT_TRUE(std::regex_match(plain.created_at, timestamp)) << plain.created_at;
  // Both times of a record come from one reading of the clock; two readings could differ by a
  // millisecond.
  EXPECT_EQ(plain.updated_at, plain.created_at);
  // A quoted empty cell is an empty text, not a field left out.
  EXPECT_EQ(list[3].currency, "");
  EXPECT_EQ(list[3].status, "paused");
  // The file has no id column, so each record must get an id of its own.
  EXPECT_NE(list[3].id, plain.id);
}

// The time a record without one is given is the store's clock, which every
// other "now" of the program reads too: a fixed clock stamps its own second.
TEST(TransferClock, RecordsWithoutATimeAreStampedByTheStoresClock) {
  // No fixture here, because the store has to be opened with a clock that stands still and the
  // fixture opens its store without one.
  TempDir dir;
  AppState state(testing::open_store(dir, [] { return testing::kNoonMarch10; }));
  ASSERT_TRUE(setup_master_password(state, "pw"));
  ASSERT_EQ(dispatch(state, "import_data",
                     import_args("id,name,price,cycle,next_billing_date\r\n"
                                 "p,Plain,1,monthly,2026-04-01\r\n",
                                 "merge")),
            (Reply{true, R"({"added":1,"updated":0})"}));
  const Subscription plain = get_all_subscriptions(state).value().at(0);
  // The fixed second written as UTC, with zero milliseconds because the clock counts whole
  // seconds.
  EXPECT_EQ(plain.created_at, "2026-03-10T12:00:00.000Z");
  EXPECT_EQ(plain.updated_at, plain.created_at);
}

// One record covers the ways a cell is written: quotes around commas, quotes and line breaks with
// inner quotes doubled, an apostrophe before a formula, and a second apostrophe before a text that
// starts with one.
TEST_F(Transfer, CsvExportIsQuotedAndGuardedAgainstFormulas) {
  Subscription s = testing::make_subscription("=1+1", "2026-01-01");
  s.name = "a,\"b\"\r\nc";
  s.category = "'quoted";
  s.notes = "@cmd";
  s.price = 0.1;
  // A negative number stays bare in the output although its minus sign would get a text cell
  // guarded.
  s.remind_days = -2;
  // An empty text must be written as "" because a bare empty cell means a field left out, and the
  // import would then fill in the currency from the settings.
  s.currency = "";
  // Replacing leaves this record alone in the store, so the whole CSV can be compared and not just
  // one line of it.
  ASSERT_TRUE(import(json_of({s}), "replace").ok);
  EXPECT_EQ(csv(), std::string("\xEF\xBB\xBF") + kHeader +
                       "'=1+1,\"a,\"\"b\"\"\r\nc\",''quoted,0.1,monthly,\"\",2026-01-01,-2,active,"
                       "'@cmd,2026-01-01T08:00:00.000Z,2026-01-01T08:00:00.000Z\r\n");
}

// A record renewed into a short month keeps the day it was given through both
// exports and an import of each, and through an edit that leaves its date
// alone; an edit without it, a delete or a replacing import leaves none behind.
TEST_F(Transfer, TheBillingDayComesBackThroughExportsImportsAndEdits) {
  const std::string bom = "\xEF\xBB\xBF";
  // No record has one yet: the CSV keeps its twelve columns.
  EXPECT_TRUE(csv().starts_with(bom + kHeader));

  // February has no 31st, so the date by itself can no longer tell that the record belongs to day
  // 31; the separate field has to carry it.
  Subscription m = testing::make_subscription("m", "2027-02-28");
  m.billing_day = 31;
  ASSERT_TRUE(create_subscription(*state_, m));
  const std::string json_text = exported();
  // The key is the last one of its record and follows updated_at directly.
  EXPECT_NE(json_text.find(".000Z\",\n    \"billing_day\": 31\n  }"), std::string::npos);
  const std::string csv_text = csv();
  // Subtracting 3 drops the carriage return, the line feed and the final NUL, so the extra column
  // can go before the line end.
  const std::string header = std::string(kHeader, sizeof kHeader - 3) + ",billing_day\r\n";
  EXPECT_TRUE(csv_text.starts_with(bom + header)) << csv_text;
  EXPECT_NE(csv_text.find(",2027-02-28,"), std::string::npos);
  EXPECT_NE(csv_text.find(".000Z,31\r\n"), std::string::npos) << csv_text;
  EXPECT_NE(csv_text.find(".000Z,\r\n"), std::string::npos) << csv_text;  // the others: none

  // Each format is imported and then both are exported again, so a day lost in one format shows up
  // in the other as well. The import replaces, hence three added for a, b and m.
  for (const std::string& text : {csv_text, json_text}) {
    ASSERT_EQ(import(text, "replace"), (Reply{true, R"({"added":3,"updated":0})"}));
    EXPECT_EQ(exported(), json_text);
    EXPECT_EQ(csv(), csv_text);
  }

  auto update = [&](const Subscription& s) {
    return dispatch(*state_, "update_subscription", "{\"subscription\":" + to_json(s) + "}");
  };
  // Looks the record up by id, because its position depends on the other dates. A missing id gives
  // an empty record, which fails the comparisons with m.
  auto stored = [&](const std::string& id) {
    const std::vector<Subscription> list = get_all_subscriptions(*state_).value();
    for (const Subscription& s : list) {
      if (s.id == id) return s;
    }
    return Subscription{};
  };
  m.name = "Renamed";
  ASSERT_TRUE(update(m).ok);
  EXPECT_EQ(stored("m"), m);
  // An update writes the whole record, so 0 clears the stored day; it does not mean "leave as it
  // is".
  m.billing_day = 0;
  ASSERT_TRUE(update(m).ok);
  EXPECT_EQ(stored("m").billing_day, 0);

  // Puts the day back first, so that the delete has one to remove. The record created afterwards
  // under the same id must not inherit it.
  m.billing_day = 31;
  ASSERT_TRUE(update(m).ok);
  ASSERT_TRUE(delete_subscription(*state_, "m"));
  m.billing_day = 0;
  ASSERT_TRUE(create_subscription(*state_, m));
  EXPECT_EQ(stored("m").billing_day, 0);
  // Brings the 31 back through the file, so the next import replaces a row that has a day with one
  // that has none.
  ASSERT_TRUE(import(json_text, "replace").ok);
  m.billing_day = 0;
  ASSERT_TRUE(import(json_of({m}), "replace").ok);
  EXPECT_EQ(stored("m").billing_day, 0);
  // With no day left in any record the optional column disappears from the header again.
  EXPECT_TRUE(csv().starts_with(bom + kHeader));
}

// Cells a spreadsheet would run as a formula, or the reader would take for a
// spreadsheet's spelling, get the apostrophe the reader drops; others do not.
TEST_F(Transfer, CsvCellsASpreadsheetWouldReadOtherwiseAreGuarded) {
  // The field is a pointer to member, so one loop can put the text in any column. The same text
  // can need different treatment by column: "每月" is plain in the notes but guarded as a cycle,
  // where the reader would turn it into "monthly". Texts the reader does not convert stay bare,
  // such as "P3Q" or the impossible day "2027/2/30".
  const struct {
    std::string Subscription::*field;
    std::string text, cell;
  } cases[] = {
      {&Subscription::name, "=1+1", "'=1+1"},
      {&Subscription::name, " =1", "' =1"},
      {&Subscription::name, "  -x", "'  -x"},
      {&Subscription::name, "\u00A0+1", "'\u00A0+1"},
      {&Subscription::name, " \u00A0@x", "' \u00A0@x"},
      {&Subscription::name, "＝1", "'＝1"},
      {&Subscription::name, "＋1", "'＋1"},
      {&Subscription::name, "－1", "'－1"},
      {&Subscription::name, " ＠x", "' ＠x"},
      {&Subscription::name, "\ttab", "'\ttab"},
      {&Subscription::name, "'a", "''a"},
      {&Subscription::name, " plain", " plain"},
      {&Subscription::name, "a=b", "a=b"},
      {&Subscription::notes, "每月", "每月"},
      {&Subscription::cycle, "每月", "'每月"},
      {&Subscription::cycle, "Monthly", "'Monthly"},
      {&Subscription::cycle, "monthly", "monthly"},
      {&Subscription::cycle, "P3Q", "P3Q"},
      {&Subscription::cycle, "P1M", "P1M"},
      {&Subscription::cycle, "p3m", "'p3m"},
      {&Subscription::cycle, "每季度", "'每季度"},
      {&Subscription::cycle, "每 28 天", "'每 28 天"},
      {&Subscription::cycle, "每 0 天", "每 0 天"},
      {&Subscription::status, "已取消", "'已取消"},
      {&Subscription::status, "ACTIVE", "'ACTIVE"},
      {&Subscription::status, "paused", "paused"},
      {&Subscription::next_billing_date, "2027/1/5", "'2027/1/5"},
      {&Subscription::next_billing_date, "2027.01.05", "'2027.01.05"},
      {&Subscription::next_billing_date, "2027-1-5", "'2027-1-5"},
      {&Subscription::next_billing_date, "2027-01-05", "2027-01-05"},
      {&Subscription::next_billing_date, "2027/2/30", "2027/2/30"},
      {&Subscription::next_billing_date, "", "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Every other field keeps a plain value, so the two lines built below differ in the tested
    // cell alone.
    Subscription s = testing::make_subscription("x");
    s.*c.field = c.text;
    std::string line;
    transfer::append_csv_record(line, s);
    std::string expected;
    Subscription marked = s;
    // The expected line is made by writing a marker byte into the same field and then swapping it
    // for the cell. That way the case needs no knowledge of where the column stands, and the
    // marker is found because no other field contains it.
    marked.*c.field = "\x01";
    transfer::append_csv_record(expected, marked);
    expected.replace(expected.find('\x01'), 1, c.cell);
    EXPECT_EQ(line, expected);
  }
}

// Whatever create_subscription took, both exports bring back byte for byte
// after a wipe: the backup of any list restores.
TEST_F(Transfer, WhatAnExportWritesAnImportTakesBackExactly) {
  // Mostly values the CSV reader would convert if they came unguarded, or that no part of the
  // program recognises. The names also steer the loop below, which adds contract terms to some of
  // them.
  const struct {
    std::string cycle, status, date, name;
  } records[] = {
      {"monthly", "active", "", "empty date"},
      {"monthly", "active", "2027-02-30", "no such day"},
      {"yearly", "paused", "soon", "a word for a date"},
      {"P3Q", "active", "2027-01-05", "unknown cycle"},
      {"monthly", "archived", "2027-01-05", "unknown status"},
      {"每月", "活跃", "2027-01-05", "the interface's labels"},
      {"Monthly", "PAUSED", "2027-01-05", "names in another case"},
      {"weekly", "cancelled", "2027/1/5", "Y/M/D"},
      {"weekly", "active", "2027.1.5", "Y.M.D"},
      {"weekly", "active", "2027-1-5", "Y-M-D unpadded"},
      {"", "", "2027-01-05", "empty cycle and status"},
      {"monthly", "active", "2027-01-05", " =HYPERLINK(\"x\")"},
      {"monthly", "active", "2027-01-05", "＋1"},
      {"P3M", "active", "2027-01-05", "quarterly"},
      {"每季度", "active", "2027-01-05", "a quarter's label"},
      {"每 28 天", "active", "2027-01-05", "an every-n label"},
      {"p28d", "active", "2027-01-05", "every n days in another case"},
      {"once", "active", "2027-01-05", "trial"},
      {"P2Y", "active", "2027-01-05", "notice"},
      {"weekly", "active", "2027-01-05", "leads"},
      {"monthly", "active", "2027-01-05", "every term"},
  };
  // Clears the two rows from SetUp so that the counts below cover these 21 records alone.
  ASSERT_TRUE(import("[]", "replace").ok);
  for (size_t i = 0; i < std::size(records); ++i) {
    Subscription s = testing::make_subscription("r" + std::to_string(i), records[i].date);
    s.cycle = records[i].cycle;
    s.status = records[i].status;
    s.name = records[i].name;
    // Starts with an apostrophe in every record, so each line of the CSV has a cell whose
    // apostrophe must be doubled on export and dropped once on import.
    s.notes = "'每年";
    if (s.name == "trial" || s.name == "every term") s.trial_ends = "2027-01-04";
    if (s.name == "notice" || s.name == "every term") s.notice_days = 365;
    // The two ends of the allowed range, 0 and 365 days.
    if (s.name == "leads") s.extra_reminders = {365, 0};
    if (s.name == "every term") s.extra_reminders = {30, 7, 1};
    ASSERT_TRUE(create_subscription(*state_, s));
  }
  // Both exports are taken before the first wipe. The second pass then compares with the original
  // store and not with what the first import produced.
  const std::string json = exported();
  const std::string text = csv();
  for (const std::string& file : {json, text}) {
    SCOPED_TRACE(file == json ? "JSON" : "CSV");
    // The wipe takes the master password too, so a new one is set before the import can be
    // accepted.
    ASSERT_TRUE(wipe_all_data(*state_));
    ASSERT_TRUE(setup_master_password(*state_, "new"));
    EXPECT_EQ(import(file, "replace"), (Reply{true, R"({"added":21,"updated":0})"}));
    EXPECT_EQ(exported(), json);
    EXPECT_EQ(csv(), text);
  }
}

// A merge takes from the file only what it has: for an id that exists, every
// field the file leaves out (a column it does not have, an empty unquoted
// cell, a JSON key it lacks) keeps the stored value; new records take the
// defaults.
TEST_F(Transfer, AMergeKeepsTheStoredValueOfEveryFieldTheFileLeavesOut) {
  // The status, notes, category and remind_days are unlike what a new record would get, so a
  // default written over one of them would be noticed.
  Subscription gym = testing::make_subscription("gym", "2026-05-01");
  gym.status = "paused";
  gym.notes = "weekday mornings";
  gym.category = "健身";
  gym.currency = "$";
  gym.remind_days = 10;
  gym.created_at = "2020-01-01T00:00:00.000Z";
  gym.updated_at = "2020-02-02T00:00:00.000Z";
  ASSERT_TRUE(create_subscription(*state_, gym));

  EXPECT_EQ(import("id,name,price,cycle,next_billing_date\r\n"
                   "gym,Gym,30,monthly,2027-01-05\r\n"
                   "new,New,1,weekly,2027-01-06\r\n"),
            (Reply{true, R"({"added":1,"updated":1})"}));
  auto list = get_all_subscriptions(*state_).value();
  ASSERT_EQ(list.size(), 4u);
  // Starts from the stored record and changes just what the file had. That includes updated_at: a
  // merge without that column leaves the old time and does not stamp a new one.
  Subscription merged = gym;
  merged.name = "Gym";
  merged.price = 30;
  merged.next_billing_date = "2027-01-05";
  // The order by date is a, b, gym (2027-01-05), new (2027-01-06).
  EXPECT_EQ(list[2], merged);
  EXPECT_EQ(list[3].status, "active");
  EXPECT_EQ(list[3].category, "其他");
  EXPECT_EQ(list[3].remind_days, 4);

  // An empty unquoted cell keeps, a quoted one writes an empty text.
  EXPECT_EQ(import("id,name,price,cycle,next_billing_date,status,notes,category\r\n"
                   "gym,Gym,30,monthly,2027-01-05,,\"\",\r\n"),
            (Reply{true, R"({"added":0,"updated":1})"}));
  // Of the three extra columns the notes alone were written, by the quoted empty cell. The bare
  // empty cells of status and category keep "paused" and "健身".
  merged.notes = "";
  EXPECT_EQ(get_all_subscriptions(*state_).value()[2], merged);

  // The same for a JSON record without some keys.
  EXPECT_EQ(import(R"([{"id":"gym","name":"Gym","price":31,"cycle":"yearly","next_billing_date":"2027-01-05","notes":"evenings"}])"),
            (Reply{true, R"({"added":0,"updated":1})"}));
  // The JSON record has no status, category, currency or times, and those must still be the ones
  // stored at the start.
  merged.price = 31;
  merged.cycle = "yearly";
  merged.notes = "evenings";
  EXPECT_EQ(get_all_subscriptions(*state_).value()[2], merged);
}

// A record's contract terms are whole in every JSON record and in a CSV that
// has their columns (an absent key or an empty cell is none, as the exports
// write it); a merge keeps the stored ones only where the CSV has no column.
TEST_F(Transfer, AMergeKeepsTheStoredTermsOnlyWhereTheFileHasNoColumnForThem) {
  // All three terms are set at first, so each step can show which ones a file clears and which it
  // leaves.
  Subscription gym = testing::make_subscription("gym", "2026-05-01");
  gym.trial_ends = "2026-04-30";
  gym.notice_days = 30;
  gym.extra_reminders = {14, 1};
  ASSERT_TRUE(create_subscription(*state_, gym));
  // The record's date puts it after a and b, at index 2. The lambda returns a copy, since the list
  // it is taken from is a temporary.
  auto stored = [&] { return get_all_subscriptions(*state_).value()[2]; };

  ASSERT_TRUE(import("id,name,price,cycle,next_billing_date,notice_days\r\n"
                     "gym,Gym,30,monthly,2026-05-01,7\r\n")
                  .ok);
  Subscription merged = gym;
  merged.name = "Gym";
  merged.price = 30;
  // Of the terms the file has a column for notice_days alone, so 30 becomes 7 while the trial end
  // and the leads stay.
  merged.notice_days = 7;
  EXPECT_EQ(stored(), merged);

  // For these columns a bare empty cell and a quoted one mean the same, none. This differs from
  // status or notes, where a bare empty cell keeps the stored value.
  ASSERT_TRUE(import("id,name,price,cycle,next_billing_date,trial_ends,extra_reminders\r\n"
                     "gym,Gym,30,monthly,2026-05-01,,\"\"\r\n")
                  .ok);
  merged.trial_ends.clear();
  merged.extra_reminders.clear();
  EXPECT_EQ(stored(), merged);

  // Restores all terms from a full record, so that the last import has something to clear: its
  // record has none, and in JSON that means none and not "unknown".
  ASSERT_TRUE(import(json_of({gym})).ok);
  EXPECT_EQ(stored(), gym);
  ASSERT_TRUE(import(json_of({testing::make_subscription("gym", "2026-05-01")})).ok);
  EXPECT_EQ(stored(), testing::make_subscription("gym", "2026-05-01"));
}

// The contract's columns as a spreadsheet saves them: names in any case and
// spaced, a Y/M/D trial end, leads in any order and separated by commas or
// semicolons, and the interface's labels of the new cycles.
TEST_F(Transfer, SpreadsheetCsvsReadTheTermsAsTheyMean) {
  // The separator is a semicolon, so the comma in "7, 1" belongs to the cell. The cycle cells mix
  // labels with and without spaces, a lower-case "p2y" and "每 1 周", which must come out as the
  // plain word "weekly".
  const std::string text =
      "Name;Price;Cycle;Next_Billing_Date; Trial_Ends ;NOTICE_DAYS;Extra_Reminders\r\n"
      "A;1;每季度;2027-01-05;2027/1/4;30;1 30 7\r\n"
      "B;1;每 28 天;2027-01-05;;;\"7, 1\"\r\n"
      "C;1;一次性;2027-01-05;;;\r\n"
      "D;1;每半年;2027-01-05;;;0\r\n"
      "E;1;p2y;2027-01-05;;;\r\n"
      "F;1;每3个月;2027-01-05;;;\r\n"
      "G;1;每 1 周;2027-01-05;;;\r\n";
  ASSERT_EQ(import(text, "replace"), (Reply{true, R"({"added":7,"updated":0})"}));
  auto list = get_all_subscriptions(*state_).value();
  ASSERT_EQ(list.size(), 7u);
  // All seven records have the same date, and the list is ordered by date alone, so sorting by
  // name gives them a fixed order to match the table.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  // In the order of the names A to G. Leads come back from highest to lowest, so "1 30 7" reads as
  // 30, 7, 1. A lead of 0 is a value of its own and not the same as no leads; notice_days uses 0
  // for none.
  const struct {
    const char* cycle;
    const char* trial_ends;
    int32_t notice_days;
    std::vector<int32_t> leads;
  } expected[] = {
      {"P3M", "2027-01-04", 30, {30, 7, 1}},
      {"P28D", "", 0, {7, 1}},
      {"once", "", 0, {}},
      {"P6M", "", 0, {0}},
      {"P2Y", "", 0, {}},
      {"P3M", "", 0, {}},
      {"weekly", "", 0, {}},
  };
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(list[i].name);
    EXPECT_EQ(list[i].cycle, expected[i].cycle);
    EXPECT_EQ(list[i].trial_ends, expected[i].trial_ends);
    EXPECT_EQ(list[i].notice_days, expected[i].notice_days);
    EXPECT_EQ(list[i].extra_reminders, expected[i].leads);
  }
  // The CSV export writes the leads joined by spaces, and the columns only
  // when some record has them.
  const std::string header = csv().substr(0, csv().find("\r\n"));
  EXPECT_TRUE(header.ends_with(",updated_at,trial_ends,notice_days,extra_reminders")) << header;
  // The end of record A's line: trial end, a notice period of 30 days, then the leads in their
  // stored order.
  EXPECT_NE(csv().find(",2027-01-04,30,30 7 1\r\n"), std::string::npos) << csv();
}

// A CSV saved by a spreadsheet reads as what it means.
TEST_F(Transfer, SpreadsheetCsvsReadAsTheyMean) {
  // Each case is one saved file and the single record it must give. The first reads "12,5" as 12.5
  // because the separator is a semicolon. The last two show where conversion stops: an apostrophe
  // keeps '每月 as the text 每月, and 2027/2/30 is no day and stays as written.
  const struct {
    std::string name, text;
    double price;
    std::string cycle, status, date;
  } cases[] = {
      {"semicolons and a decimal comma",
       "\xEF\xBB\xBFname;price;cycle;next_billing_date\r\nGym;12,5;monthly;2027-01-05\r\n", 12.5,
       "monthly", "active", "2027-01-05"},
      {"tabs", "name\tprice\tcycle\tnext_billing_date\tstatus\r\nGym\t12.5\tweekly\t2027-01-05\tpaused\n",
       12.5, "weekly", "paused", "2027-01-05"},
      {"capitalised, spaced and quoted names",
       "\"Name\", PRICE ,Cycle,Next_Billing_Date\r\nGym,1,yearly,2027-01-05\r\n", 1, "yearly",
       "active", "2027-01-05"},
      {"empty trailing columns and an empty row",
       "name,price,cycle,next_billing_date,,,\r\nGym,1,monthly,2027-01-05,,,\r\n,,,,,,\r\n", 1,
       "monthly", "active", "2027-01-05"},
      {"a separator ending every line",
       "name,price,cycle,next_billing_date,\r\nGym,1,monthly,2027-01-05,\r\n", 1, "monthly",
       "active", "2027-01-05"},
      {"the interface's labels", "name;price;cycle;next_billing_date;status\r\nGym;1;每年;2027-01-05;已取消\r\n",
       1, "yearly", "cancelled", "2027-01-05"},
      {"labels and a Y/M/D date", "name,price,cycle,next_billing_date,status\r\nGym,1,每月,2027/1/5,活跃\r\n",
       1, "monthly", "active", "2027-01-05"},
      {"names in other cases", "name,price,cycle,next_billing_date,status\r\nGym,1,Weekly,2027.1.5,PAUSED\r\n",
       1, "weekly", "paused", "2027-01-05"},
      {"每周 and 暂停 with Y-M-D unpadded",
       "name,price,cycle,next_billing_date,status\r\nGym,1,每周,2027-1-5,暂停\r\n", 1, "weekly",
       "paused", "2027-01-05"},
      {"the apostrophe keeps a text as it is",
       "name,price,cycle,next_billing_date,status\r\nGym,1,'每月,'2027/1/5,'Active\r\n", 1, "每月",
       "Active", "2027/1/5"},
      {"a Y/M/D that is no date stays a text",
       "name,price,cycle,next_billing_date\r\nGym,1,monthly,2027/2/30\r\n", 1, "monthly", "active",
       "2027/2/30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(import(c.text, "replace"), (Reply{true, R"({"added":1,"updated":0})"}));
    auto list = get_all_subscriptions(*state_).value();
    // One record exactly, so the row of bare separators in one of the cases is skipped and not
    // taken for a record without fields.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Gym");
    EXPECT_EQ(list[0].price, c.price);
    EXPECT_EQ(list[0].cycle, c.cycle);
    EXPECT_EQ(list[0].status, c.status);
    EXPECT_EQ(list[0].next_billing_date, c.date);
  }
}

// A spreadsheet's own header: the field names, the interface's labels in
// either language and the words people use, in any case and spacing.
TEST_F(Transfer, HeadersReadInEitherLanguageAndTheWordsPeopleUse) {
  // Each header spells the columns in its own way, but each row means the same record. Rows with
  // semicolons write the price as 12,5 and the others as 12.5.
  const struct {
    std::string header, row;
  } cases[] = {
      {"名称;价格;周期;货币;下次续费;分类", "Gym;12,5;每月;€;2027/1/5;健身"},
      {"名字,金额,计费周期,币种,下次扣费,类别,状态,备注", "Gym,12.5,monthly,€,2027-01-05,健身,活跃,n"},
      {"服务,费用,周期,货币,续费日期,分类", "Gym,12.5,monthly,€,2027-01-05,健身"},
      {"订阅名称,价格,计费周期,货币,下次续费日期,分类", "Gym,12.5,monthly,€,2027-01-05,健身"},
      {"名称,价格,周期,货币,扣费日期,分类", "Gym,12.5,monthly,€,2027-01-05,健身"},
      {"Name,Price,Cycle,Currency,Next billing,Category,Status,Notes",
       "Gym,12.5,monthly,€,2027-01-05,健身,active,n"},
      {"Service;Amount;Billing cycle;Currency;Next renewal;Category", "Gym;12,5;Monthly;€;2027-01-05;健身"},
      {" SERVICE , cost , billing_cycle , CURRENCY , Renewal Date , category ",
       "Gym,12.5,monthly,€,2027-01-05,健身"},
      {"name,price,cycle,currency,due-date,category", "Gym,12.5,monthly,€,2027-01-05,健身"},
      {"名称\t价格\t周期\t货币\t下次续费\t分类", "Gym\t12.5\tmonthly\t€\t2027-01-05\t健身"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    // Success already shows that each name was recognised, since an unknown column is refused. The
    // checks that follow show that it was matched to the right field.
    ASSERT_EQ(import(c.header + "\r\n" + c.row + "\r\n", "replace"),
              (Reply{true, R"({"added":1,"updated":0})"}));
    auto list = get_all_subscriptions(*state_).value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Gym");
    EXPECT_EQ(list[0].price, 12.5);
    EXPECT_EQ(list[0].cycle, "monthly");
    EXPECT_EQ(list[0].currency, "€");
    EXPECT_EQ(list[0].next_billing_date, "2027-01-05");
    EXPECT_EQ(list[0].category, "健身");
  }
  // Two names of one column are that column twice.
  EXPECT_EQ(import("名称,服务,价格,周期,下次续费\r\n"),
            (Reply{false, "CSV 表头无效（第 1 行）: 列 \"name\" 出现了两次（第 1 列和第 2 列）"}));
}

// Texts built from the pieces a spreadsheet or a CSV reader trips over.
std::string awkward_text(std::mt19937_64& rng) {
  using namespace std::string_view_literals;
  // The sv suffix gives each piece its length, so "\0" is one NUL byte; as a plain C string it
  // would be empty and the case would be lost.
  static constexpr std::string_view kPieces[] = {
      ","sv, "\""sv, "\r\n"sv, "\n"sv, "\r"sv, "\t"sv, "="sv,  "+"sv,        "-"sv,      "@"sv, "'"sv,
      "''"sv, "😀"sv, "名称"sv, " "sv,  "a"sv,  "\\"sv, "\x01"sv, "\0"sv, "=SUM(A1)"sv, "\"\""sv, ";"sv};
  std::string out;
  // Joins zero to five pieces, so an empty text is possible, and neighbours can form new cases
  // such as a quote before a line break.
  for (int n = static_cast<int>(rng() % 6); n > 0; --n) out += kPieces[rng() % std::size(kPieces)];
  return out;
}

// Half of the numbers come from the list, with negative zero, the smallest positive double and the
// largest one. The others are random bit patterns, which cover many exponents and long fractions.
double awkward_double(std::mt19937_64& rng) {
  static const double kNumbers[] = {0.0, -0.0, 0.1, 15.0, 1e-7, 1e16, 123456789.123, -2.5,
                                    5e-324, 1.7976931348623157e308};
  if (rng() % 2) return kNumbers[rng() % std::size(kNumbers)];
  // Draws again on infinities and NaN, which JSON numbers cannot express.
  for (;;) {
    double d = std::bit_cast<double>(rng());
    if (std::isfinite(d)) return d;
  }
}

// export_csv, then an import of it (replace), gives back the same export_data
// text; so does an import of export_data's own text.
TEST_F(Transfer, RoundTripsKeepEveryRecordExactly) {
  // A fixed seed and an engine whose output the C++ standard defines, so a failing round fails
  // again in the same way.
  std::mt19937_64 rng(20261217);
  // Beside the known values, texts the CSV reader would convert unguarded.
  static const char* const kCycles[] = {"weekly", "monthly", "yearly", "每月",   "Yearly",
                                        "'每周",  "P3M",     "once",   "每季度", "每 28 天", "p2w"};
  static const char* const kStatuses[] = {"active", "paused", "cancelled", "活跃", "PAUSED", ""};
  static const char* const kDates[] = {"2026-03-14", "2026/3/14", "2026.03.14", "2026-3-14",
                                       "'2026/3/14", "2026/2/30", ""};
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each round starts empty, which makes the count of 12 exact and keeps the rows of earlier
    // rounds out of the comparison.
    ASSERT_TRUE(import("[]", "replace").ok);
    for (int i = 0; i < 12; ++i) {
      Subscription s;
      // The number keeps the ids distinct, as an import refuses duplicates. No piece ends in a
      // digit, so the digits at the end are always i and "1" cannot run together with "11".
      s.id = awkward_text(rng) + std::to_string(i);
      s.name = awkward_text(rng);
      s.category = awkward_text(rng);
      s.price = awkward_double(rng);
      // Three times in four a value from the list, otherwise an arbitrary text; the dates and
      // statuses below are drawn the same way.
      s.cycle = rng() % 4 ? kCycles[rng() % std::size(kCycles)] : awkward_text(rng);
      s.currency = awkward_text(rng);
      s.next_billing_date = rng() % 4 ? kDates[rng() % std::size(kDates)] : awkward_text(rng);
      // Takes the low 32 bits, so negative and very large values occur as well.
      s.remind_days = static_cast<int32_t>(rng());
      s.status = rng() % 4 ? kStatuses[rng() % std::size(kStatuses)] : awkward_text(rng);
      s.notes = awkward_text(rng);
      s.created_at = awkward_text(rng);
      s.updated_at = awkward_text(rng);
      // Unlike next_billing_date, the terms get valid values, because an import refuses a trial
      // end that is no date and a notice period outside 1 to 365.
      if (rng() % 3 == 0) s.trial_ends = kDates[0];
      if (rng() % 3 == 0) s.notice_days = static_cast<int32_t>(1 + rng() % 365);
      // Listed from highest to lowest, the order in which an import gives leads back, so the
      // exports can match byte for byte.
      for (int32_t lead : {365, 30, 7, 0}) {
        if (rng() % 3 == 0) s.extra_reminders.push_back(lead);
      }
      ASSERT_TRUE(create_subscription(*state_, s));
    }
    const std::string before = exported();
    const std::string text = csv();
    // This step relies on the guards: without them a cycle such as "Yearly" would come back as
    // "yearly" and the JSON would differ.
    ASSERT_EQ(import(text, "replace"), (Reply{true, R"({"added":12,"updated":0})"}));
    EXPECT_EQ(exported(), before);
    EXPECT_EQ(csv(), text);
    ASSERT_EQ(import(before, "replace"), (Reply{true, R"({"added":12,"updated":0})"}));
    EXPECT_EQ(exported(), before);
    // Merging a store's own export finds all twelve ids and must change nothing.
    ASSERT_EQ(import(text, "merge"), (Reply{true, R"({"added":0,"updated":12})"}));
    EXPECT_EQ(exported(), before);
  }
}

// Fails the Nth write, sync or lock of an import for N = 1, 2, ... until it
// completes: each time the file is intact and holds the rows of before or of
// after, never a part of the import.
TEST_F(Transfer, AnImportUnderIoFaultsIsAllOrNothing) {
  // A hundred new records with 200 characters of notes each make the import write more than a few
  // pages, which gives the faults more places to strike. The last record shares its id with a
  // stored row, so a merge has an update to undo as well.
  std::vector<Subscription> records;
  for (int i = 0; i < 100; ++i) {
    Subscription s = testing::make_subscription("n" + std::to_string(i));
    s.notes = std::string(200, 'x');
    records.push_back(s);
  }
  records.push_back(testing::make_subscription("a", "2029-09-09"));
  const std::string file_text = json_of(records);
  // Closes the fixture's connection, so the file is at rest when the attempts and the direct
  // queries use it.
  state_.reset();
  const std::string path = dir_.file("quorvel.db");
  // Collects the subscriptions, the settings and the salt in one sorted list, so a change to any
  // of the three shows in a single comparison.
  auto rows = [](const std::string& p) {
    return testing::query_column(
        p, "SELECT id || '|' || next_billing_date FROM subscriptions UNION ALL "
           "SELECT key || '=' || value FROM settings UNION ALL SELECT salt FROM master_key "
           "ORDER BY 1");
  };
  const auto before = rows(path);
  for (const char* mode : {"merge", "replace"}) {
    SCOPED_TRACE(mode);
    // Filled by the first attempt that succeeds; up to then the rows must equal those of before.
    std::vector<std::string> after;
    testing::under_each_fault(path, testing::kEachFault,
                              [&](testing::FaultAttempt& attempt, const std::string& file) {
      Reply reply;
      {
        // The inner block closes this store before the file is read again, so the check sees what
        // is in the file and not what a live connection holds.
        AppState state(testing::open_faulty(file));
        // A data key set directly takes the place of unlocking with the password, since a locked
        // store would refuse the import.
        state.set_data_key(crypto::Key{});
        // The import alone runs inside the attempt; opening the store and the get_settings check
        // lie outside it.
        reply = attempt.run([&] { return dispatch(state, "import_data", import_args(file_text, mode)); });
        if (!reply.ok) {
          // Served again at once.
          EXPECT_TRUE(dispatch(state, "get_settings", "{}").ok);
        }
      }
      const auto now = rows(file);
      // An attempt that reports success must have written everything, and one that reports an
      // error must have written nothing.
      if (reply.ok) {
        if (after.empty()) after = now;
        EXPECT_EQ(now, after);
      } else {
        EXPECT_TRUE(reply.body.starts_with("数据库错误: ")) << reply.body;
        EXPECT_EQ(now, before);
      }
      // True asks for another attempt with a later fault; a finished import ends the series.
      return !reply.ok;
    });
    // A merge adds the 100 new ids and updates "a". A replace drops the 2 old rows and writes 101,
    // which makes 99 more. The lines for settings and salt stay the same in number.
    EXPECT_EQ(after.size(), before.size() + (std::string(mode) == "merge" ? 100 : 99));
  }
}

// A long file is written while it is still being read: a bad record near its
// end, or a store that fails at its first write, must still leave the store as
// it was, and the bad record is the answer either way.
TEST_F(Transfer, ALongFileFailingNearItsEndWritesNothing) {
  std::vector<Subscription> records;
  for (int i = 0; i < 3000; ++i) records.push_back(testing::make_subscription("n" + std::to_string(i)));
  // Repeats the id of the sixth record, so the fault is found at record 3001, after the reader has
  // passed 3000 good ones.
  records.push_back(testing::make_subscription("n5"));
  const std::string json = json_of(records);
  std::string csv_text = kHeader;
  // These records have no optional fields, so their lines fit the twelve columns of kHeader.
  for (const Subscription& r : records) transfer::append_csv_record(csv_text, r);
  const std::string json_answer = "第 3001 条记录无效: ";
  const std::string csv_answer = "第 3001 条记录无效（第 3002 行）: ";
  const std::string before = exported();
  for (const char* mode : {"merge", "replace"}) {
    SCOPED_TRACE(mode);
    Reply reply = import(json, mode);
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.body.starts_with(json_answer)) << reply.body;
    reply = import(csv_text, mode);
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.body.starts_with(csv_answer)) << reply.body;
    // Checked after both formats in each mode. For replace it also shows that the deletion of the
    // old rows was undone.
    EXPECT_EQ(exported(), before);
  }
  // Without the bad record it is written whole.
  records.pop_back();
  // The same data now succeeds, so the refusals above came from the repeated id and not from the
  // length of the file.
  ASSERT_TRUE(import(json_of(records), "replace").ok);
  EXPECT_EQ(get_all_subscriptions(*state_).value().size(), 3000u);

  // A store that refuses the first write while the file is still being read.
  state_.reset();
  // SQLite opens the file read-only through the URI, so reading works and the first write fails.
  auto db = Database::open("file:" + dir_.file("quorvel.db") + "?mode=ro");
  ASSERT_TRUE(db.ok()) << db.error();
  AppState state(std::move(db).value());
  state.set_data_key(crypto::Key{});
  const std::string stored = export_data(state).value();
  for (const char* mode : {"merge", "replace"}) {
    SCOPED_TRACE(mode);
    // The write fails early in the file and the repeated id comes at its end, yet the answer names
    // the record: the reader goes through the rest before the store's error is reported.
    EXPECT_TRUE(dispatch(state, "import_data", import_args(json, mode)).body.starts_with(json_answer));
    EXPECT_TRUE(dispatch(state, "import_data", import_args(csv_text, mode)).body.starts_with(csv_answer));
    // With no bad record left, the store's own error is the answer.
    EXPECT_EQ(dispatch(state, "import_data", import_args(json_of(records), mode)).body,
              "数据库错误: attempt to write a readonly database");
  }
  EXPECT_EQ(export_data(state).value(), stored);
}

}  // namespace
}  // namespace quillory
