// The payments through the dispatcher, on a real file with a fixed clock
// (2026-03-10 noon, UTC): what renewing records of every kind of cycle
// writes, undoing it, the payments written by hand, the past filled in, and
// what goes with a record (deleted, or not brought back by a replacing
// import).

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillory/commands.h"
#include "quillory/json.h"
#include "ledger_fixture.h"
#include "test_util.h"

namespace quillory {

void PrintTo(const Reply& r, std::ostream* os);

namespace {

using testing::make_subscription;
using testing::query_column;

constexpr char kStamp[] = "2026-03-10T12:00:00.000Z";

class PaymentsTest : public testing::LedgerTest {
 protected:
  Reply undo(const Subscription& before) {
    return call("undo_renewal", R"({"subscription":)" + to_json(before) + "}");
  }
  // Each payment of a record as "due_date paid_on", newest bill first.
  std::vector<std::string> bills(const std::string& id) {
    return query_column(path(), "SELECT due_date || ' ' || paid_on FROM payments WHERE "
                                "subscription_id = '" + id + "' ORDER BY due_date DESC");
  }
};

Subscription record(const std::string& id, const std::string& date, const std::string& cycle,
                    int32_t billing_day = 0) {
  Subscription s = make_subscription(id, date);
  s.cycle = cycle;
  s.billing_day = billing_day;
  return s;
}

// Each kind of cycle renewed over several periods: the bills it moves past
// are paid, on their date; undoing takes them back; renewing again writes the
// same bills once; renewing early pays the next bill today.
TEST_F(PaymentsTest, RenewingPaysEveryBillItMovesPastAndUndoTakesThemBack) {
  Subscription trial = record("trial", "2026-03-01", "monthly");
  trial.trial_ends = "2026-02-28";
  const struct {
    Subscription before;
    std::string renewed_to;
    std::vector<std::string> bills;  // newest first
    std::string early_bill, early_to;
  } cases[] = {
      {record("31st", "2025-12-31", "monthly"), "2026-03-31",
       {"2026-02-28 2026-02-28", "2026-01-31 2026-01-31", "2025-12-31 2025-12-31"},
       "2026-03-31 2026-03-10", "2026-04-30"},
      {record("quarter", "2025-06-15", "P3M"), "2026-03-15",
       {"2025-12-15 2025-12-15", "2025-09-15 2025-09-15", "2025-06-15 2025-06-15"},
       "2026-03-15 2026-03-10", "2026-06-15"},
      {record("4weeks", "2026-01-01", "P28D"), "2026-03-26",
       {"2026-02-26 2026-02-26", "2026-01-29 2026-01-29", "2026-01-01 2026-01-01"},
       "2026-03-26 2026-03-10", "2026-04-23"},
      {record("leap", "2024-02-29", "yearly"), "2027-02-28",
       {"2026-02-28 2026-02-28", "2025-02-28 2025-02-28", "2024-02-29 2024-02-29"},
       "2027-02-28 2026-03-10", "2028-02-29"},
      {trial, "2026-04-01", {"2026-03-01 2026-03-01"}, "2026-04-01 2026-03-10", "2026-05-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.id);
    add(c.before);
    const Reply renewed = renew(c.before.id);
    ASSERT_TRUE(renewed.ok) << renewed.body;
    // The answer is the renewed record, and nothing of its payments.
    EXPECT_EQ(renewed.body, to_json(stored(c.before.id)));
    EXPECT_EQ(stored(c.before.id).next_billing_date, c.renewed_to);
    EXPECT_EQ(bills(c.before.id), c.bills);

    EXPECT_EQ(undo(c.before), (Reply{true, "null"}));
    EXPECT_EQ(stored(c.before.id), c.before);
    EXPECT_TRUE(bills(c.before.id).empty());

    ASSERT_TRUE(renew(c.before.id).ok);
    EXPECT_EQ(bills(c.before.id), c.bills);
    // Early: the date is ahead, and its one bill is paid today.
    const Subscription once_renewed = stored(c.before.id);
    ASSERT_TRUE(renew(c.before.id).ok);
    EXPECT_EQ(stored(c.before.id).next_billing_date, c.early_to);
    std::vector<std::string> all = {c.early_bill};
    all.insert(all.end(), c.bills.begin(), c.bills.end());
    EXPECT_EQ(bills(c.before.id), all);
    // Undoing the second renewal takes back its bill only.
    EXPECT_EQ(undo(once_renewed), (Reply{true, "null"}));
    EXPECT_EQ(bills(c.before.id), c.bills);
  }

  // One payment in full: the price and sign of the record, stamped with the
  // store's clock.
  EXPECT_EQ(call("get_payments", R"({"subscription_id":"trial"})"),
            (Reply{true, R"([{"subscription_id":"trial","due_date":"2026-03-01",)"
                         R"("paid_on":"2026-03-01","amount":15.0,"currency":"¥","status":"paid",)"
                         R"("note":"","created_at":")" + std::string(kStamp) +
                             R"(","updated_at":")" + kStamp + R"("}])"}));

  // A purchase made once has no bill to move past.
  add(record("once", "2026-01-05", "once"));
  EXPECT_EQ(renew("once"), (Reply{false, "一次性购买无需续费"}));
  EXPECT_TRUE(bills("once").empty());
}

// Nothing is charged while paused or cancelled; a payment the user recorded
// is neither overwritten by renewing nor taken back by its undo.
TEST_F(PaymentsTest, RenewingWritesNoBillOfAPausedRecordAndKeepsTheUsersOwn) {
  Subscription paused = record("paused", "2026-01-15", "monthly");
  paused.status = "paused";
  add(paused);
  ASSERT_TRUE(renew("paused").ok);
  EXPECT_EQ(stored("paused").next_billing_date, "2026-03-15");
  EXPECT_TRUE(bills("paused").empty());

  const Subscription before = record("kept", "2026-01-15", "monthly");
  add(before);
  const std::string own =
      R"({"subscription_id":"kept","due_date":"2026-02-15","paid_on":"2026-02-20","amount":-3.5,)"
      R"("currency":"$","status":"skipped","note":"refund","created_at":"c","updated_at":"u"})";
  ASSERT_EQ(call("save_payment", R"({"payment":)" + own + "}"), (Reply{true, "null"}));
  ASSERT_TRUE(renew("kept").ok);
  EXPECT_EQ(bills("kept"),
            (std::vector<std::string>{"2026-02-15 2026-02-20", "2026-01-15 2026-01-15"}));
  ASSERT_EQ(undo(before), (Reply{true, "null"}));
  EXPECT_EQ(call("get_payments", R"({"subscription_id":"kept"})"), (Reply{true, "[" + own + "]"}));
}

// Undo writes back only over the record renewing left: a change since, a
// record never renewed, or an unknown one are refused and change nothing.
TEST_F(PaymentsTest, UndoIsRefusedWhenTheRecordChangedSince) {
  const Subscription before = record("a", "2026-02-15", "monthly");
  add(before);
  ASSERT_TRUE(renew("a").ok);
  Subscription edited = stored("a");
  edited.name = "Renamed";
  ASSERT_TRUE(state_.database().update_subscription(edited).ok());

  const std::string refused = "无法撤销续费: 记录 a 在续费后已有改动";
  EXPECT_EQ(undo(before), (Reply{false, refused}));
  EXPECT_EQ(stored("a"), edited);
  EXPECT_EQ(bills("a"), std::vector<std::string>{"2026-02-15 2026-02-15"});

  add(record("b", "2026-02-15", "monthly"));
  EXPECT_EQ(undo(record("b", "2026-02-15", "monthly")),
            (Reply{false, "无法撤销续费: 记录 b 在续费后已有改动"}));
  EXPECT_EQ(undo(record("nope", "2026-02-15", "monthly")), (Reply{false, "未找到记录: nope"}));
}

// A record's payments go with it when it is deleted, and when a replacing
// import does not bring it back; those of a record it brings back stay.
TEST_F(PaymentsTest, PaymentsGoWithTheirRecordAndSurviveAReplaceThatBringsItBack) {
  for (const char* id : {"a", "b", "c"}) {
    add(record(id, "2026-02-01", "monthly"));
    ASSERT_TRUE(renew(id).ok);
  }
  ASSERT_EQ(call("delete_subscription", R"({"id":"c"})"), (Reply{true, "null"}));
  EXPECT_TRUE(bills("c").empty());

  Subscription a = stored("a");
  a.name = "A again";
  const std::string file = to_pretty_json({a, record("d", "2026-04-01", "monthly")});
  std::string args = R"({"mode":"replace","text":)";
  json_text::append_string(args, file);
  EXPECT_EQ(call("import_data", args + "}"), (Reply{true, R"({"added":2,"updated":0})"}));
  EXPECT_EQ(stored("a"), a);
  EXPECT_EQ(bills("a"),
            (std::vector<std::string>{"2026-03-01 2026-03-01", "2026-02-01 2026-02-01"}));
  EXPECT_EQ(query_column(path(), "SELECT DISTINCT subscription_id FROM payments"),
            std::vector<std::string>{"a"});
}

// Payments written by hand: listed newest bill first (by record for one
// date) within the bounds, replaced by bill, deleted by bill.
TEST_F(PaymentsTest, SavedPaymentsAreListedReplacedAndDeletedByBill) {
  add(record("a", "2026-05-01", "monthly"));
  add(record("b", "2026-05-01", "monthly"));
  auto save = [&](const std::string& id, const std::string& due, const std::string& amount) {
    return call("save_payment", R"({"payment":{"subscription_id":")" + id + R"(","due_date":")" +
                                    due + R"(","paid_on":")" + due + R"(","amount":)" + amount +
                                    R"(,"currency":"¥","status":"paid","note":"","created_at":"c",)"
                                    R"("updated_at":"u"}})");
  };
  // A date that is no billing date of the record is a bill all the same.
  for (const auto& [id, due] : {std::pair{"b", "2026-01-03"}, {"a", "2026-02-01"},
                                {"b", "2026-02-01"}, {"a", "2026-03-01"}}) {
    ASSERT_EQ(save(id, due, "10"), (Reply{true, "null"}));
  }
  ASSERT_EQ(save("a", "2026-02-01", "12.5"), (Reply{true, "null"}));
  auto listed = [&](const std::string& query) {
    std::vector<std::string> out;
    const Reply r = call("get_payments", query);
    EXPECT_TRUE(r.ok) << r.body;
    for (const auto& p : nlohmann::json::parse(r.body)) {
      out.push_back(p["subscription_id"].get<std::string>() + " " + p["due_date"].get<std::string>() +
                    " " + p["amount"].dump());
    }
    return out;
  };
  EXPECT_EQ(listed("{}"), (std::vector<std::string>{"a 2026-03-01 10.0", "a 2026-02-01 12.5",
                                                    "b 2026-02-01 10.0", "b 2026-01-03 10.0"}));
  EXPECT_EQ(listed(R"({"from":"2026-01-03","to":"2026-02-01"})"),
            (std::vector<std::string>{"a 2026-02-01 12.5", "b 2026-02-01 10.0",
                                      "b 2026-01-03 10.0"}));
  EXPECT_EQ(listed(R"({"subscription_id":"b","from":"2026-01-04","to":null})"),
            (std::vector<std::string>{"b 2026-02-01 10.0"}));
  EXPECT_TRUE(listed(R"({"subscription_id":""})").empty());

  EXPECT_EQ(call("delete_payment", R"({"subscription_id":"a","due_date":"2026-02-01"})"),
            (Reply{true, "null"}));
  EXPECT_EQ(call("delete_payment", R"({"subscription_id":"a","due_date":"2020-01-01"})"),
            (Reply{true, "null"}));
  EXPECT_EQ(listed(R"({"subscription_id":"a"})"),
            (std::vector<std::string>{"a 2026-03-01 10.0"}));
}

// Bad input is refused naming what is wrong, and writes nothing.
TEST_F(PaymentsTest, BadPaymentsAreRefusedNamingTheField) {
  add(record("a", "2026-05-01", "monthly"));
  const std::string good_rest =
      R"("currency":"¥","note":"","created_at":"c","updated_at":"u")";
  auto payment = [&](const std::string& due, const std::string& paid, const std::string& amount,
                     const std::string& status, const std::string& id = "a") {
    return R"({"payment":{"subscription_id":")" + id + R"(","due_date":)" + due +
           R"(,"paid_on":)" + paid + R"(,"amount":)" + amount + R"(,"status":)" + status + "," +
           good_rest + "}}";
  };
  const std::string prefix = "invalid args `payment` for command `save_payment`: ";
  const struct {
    const char* name;
    std::string command, args, answer;
  } cases[] = {
      {"a day past the month's end", "save_payment",
       payment(R"("2027-02-30")", R"("2027-02-28")", "1", R"("paid")"),
       prefix + R"(invalid value: string "2027-02-30", expected a date YYYY-MM-DD for `due_date`)"},
      {"a paid_on that is no date", "save_payment",
       payment(R"("2027-02-28")", R"("soon")", "1", R"("paid")"),
       prefix + R"(invalid value: string "soon", expected a date YYYY-MM-DD for `paid_on`)"},
      {"an unknown status", "save_payment",
       payment(R"("2027-02-28")", R"("2027-02-28")", "1", R"("late")"),
       prefix + R"(invalid value: string "late", expected `paid` or `skipped` for `status`)"},
      // The reader refuses it before the decoder, which checks it all the same.
      {"an amount too large to be finite", "save_payment",
       payment(R"("2027-02-28")", R"("2027-02-28")", "1e999", R"("paid")"),
       prefix + "number overflow parsing '1e999'"},
      {"an amount that is text", "save_payment",
       payment(R"("2027-02-28")", R"("2027-02-28")", R"("1")", R"("paid")"),
       prefix + R"(invalid type: string "1", expected a double)"},
      {"a missing key", "save_payment",
       R"({"payment":{"subscription_id":"a","due_date":"2027-02-28","paid_on":"2027-02-28",)"
       R"("amount":1,"currency":"¥","status":"paid","created_at":"c","updated_at":"u"}})",
       prefix + "missing field `note`"},
      {"an unknown record", "save_payment",
       payment(R"("2027-02-28")", R"("2027-02-28")", "1", R"("paid")", "nope"),
       "未找到记录: nope"},
      {"a bound that is no date", "get_payments", R"({"to":"2026-13-01"})",
       "invalid args `to` for command `get_payments`: invalid value: string \"2026-13-01\", "
       "expected a date YYYY-MM-DD"},
      {"a bill without its date", "delete_payment", R"({"subscription_id":"a"})",
       "invalid args `due_date` for command `delete_payment`: command delete_payment missing "
       "required key due_date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = call(c.command, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, c.answer);
  }
  EXPECT_EQ(query_column(path(), "SELECT COUNT(*) FROM payments"), std::vector<std::string>{"0"});
}

// The bills before the record's date, from its start or a date given, that
// have no payment yet.
TEST_F(PaymentsTest, PastBillsAreFilledInFromTheStartOfTheSubscription) {
  Subscription s = record("a", "2026-04-30", "monthly", 31);
  s.started_on = "2025-12-31";
  add(s);
  // The key comes last, and only where it is set.
  EXPECT_TRUE(to_json(stored("a")).ends_with(R"("billing_day":31,"started_on":"2025-12-31"})"));
  ASSERT_EQ(call("save_payment",
                 R"({"payment":{"subscription_id":"a","due_date":"2026-02-28","paid_on":)"
                 R"("2026-03-02","amount":15,"currency":"¥","status":"paid","note":"late",)"
                 R"("created_at":"c","updated_at":"u"}})"),
            (Reply{true, "null"}));
  EXPECT_EQ(call("record_past_payments", R"({"id":"a"})"), (Reply{true, "3"}));
  EXPECT_EQ(bills("a"), (std::vector<std::string>{"2026-03-31 2026-03-10", "2026-02-28 2026-03-02",
                                                  "2026-01-31 2026-01-31",
                                                  "2025-12-31 2025-12-31"}));
  // Again, and from an earlier date given: only the bills still missing.
  EXPECT_EQ(call("record_past_payments", R"({"id":"a"})"), (Reply{true, "0"}));
  EXPECT_EQ(call("record_past_payments", R"({"id":"a","from":"2025-11-01"})"),
            (Reply{true, "1"}));
  EXPECT_EQ(bills("a").back(), "2025-11-30 2025-11-30");

  add(record("b", "2026-04-01", "monthly"));
  EXPECT_EQ(call("record_past_payments", R"({"id":"b"})"),
            (Reply{false, "无法补记以往的付款: 记录 b 没有开始订阅日期，也没有给出起始日期"}));
  EXPECT_EQ(call("record_past_payments", R"({"id":"nope","from":"2026-01-01"})"),
            (Reply{false, "未找到记录: nope"}));
  EXPECT_TRUE(bills("b").empty());
}

// A record ten years overdue on a daily cycle: every day is a bill, written
// in the renewal's one transaction.
TEST_F(PaymentsTest, ARecordTenYearsOverdueIsRenewedWithEveryBill) {
  add(record("daily", "2016-03-10", "P1D"));
  ASSERT_TRUE(renew("daily").ok);
  EXPECT_EQ(stored("daily").next_billing_date, "2026-03-11");
  EXPECT_EQ(query_column(path(), "SELECT COUNT(*) FROM payments"),
            std::vector<std::string>{"3653"});
}

}  // namespace
}  // namespace quillory
