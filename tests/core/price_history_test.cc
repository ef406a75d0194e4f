// A record's price history through the dispatcher, on a real file with a
// fixed clock (2026-03-10 noon, UTC): a change of terms recorded from a date
// behind or ahead, renewing across it, undoing that, the changes not taken
// yet, and an import that changes a record's terms.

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

class PriceHistoryTest : public testing::LedgerTest {
 protected:
  Reply update(const Subscription& s, const std::string& from = {}) {
    return call("update_subscription", R"({"subscription":)" + to_json(s) +
                                           (from.empty() ? "" : R"(,"price_from":")" + from + "\"") +
                                           "}");
  }
  Reply changes(const std::string& id) {
    return call("get_price_changes", R"({"id":")" + id + "\"}");
  }
  // Each payment of a record as "due_date amount currency", oldest first.
  std::vector<std::string> bills(const std::string& id) {
    return query_column(path(), "SELECT due_date || ' ' || amount || ' ' || currency FROM payments "
                                "WHERE subscription_id = '" + id + "' ORDER BY due_date");
  }
};

Subscription priced(const std::string& id, const std::string& date, double price,
                    const std::string& cycle = "monthly") {
  Subscription s = make_subscription(id, date);
  s.price = price;
  s.cycle = cycle;
  return s;
}

// An edit without a date changes the terms from today; an edit that keeps
// them records nothing; a second change of the same date replaces the first;
// what else the edit changes is written either way.
TEST_F(PriceHistoryTest, AnEditOfTheTermsIsRecordedFromItsDate) {
  add(priced("a", "2026-04-01", 10));
  Subscription renamed = priced("a", "2026-04-01", 10);
  renamed.name = "Renamed";
  ASSERT_TRUE(update(renamed).ok);
  EXPECT_EQ(changes("a").body, "[]");

  Subscription dearer = renamed;
  dearer.price = 12;
  ASSERT_TRUE(update(dearer).ok);
  dearer.price = 13;
  dearer.currency = "$";
  ASSERT_TRUE(update(dearer).ok);
  EXPECT_EQ(changes("a").body,
            R"([{"effective_from":"2026-03-10","price":13.0,"currency":"$","cycle":"monthly"}])");
  EXPECT_EQ(stored("a"), dearer);
  // The terms before the first change are kept for the bills before it.
  EXPECT_EQ(query_column(path(), "SELECT before_price || before_currency FROM price_changes"),
            std::vector<std::string>{"10.0¥"});

  EXPECT_EQ(update(dearer, "2026-02-30").body,
            "invalid args `price_from` for command `update_subscription`: invalid value: string "
            "\"2026-02-30\", expected a date YYYY-MM-DD");
}

// A change announced ahead waits: the record keeps its terms, the change is
// listed as not taken, and renewing past its date pays the bill of that date
// at the new price and takes the new terms. Undoing the renewal gives the old
// terms back and the change waits again.
TEST_F(PriceHistoryTest, AChangeAheadWaitsForRenewingAndUndoLetsItWaitAgain) {
  const Subscription before = priced("a", "2026-03-15", 10);
  add(before);
  add(priced("b", "2026-03-20", 5));
  Subscription dearer = before;
  dearer.price = 20;
  dearer.notes = "price goes up";
  ASSERT_TRUE(update(dearer, "2026-03-15").ok);
  Subscription kept = before;
  kept.notes = "price goes up";
  EXPECT_EQ(stored("a"), kept);
  EXPECT_EQ(call("get_upcoming_price_changes", "").body,
            R"([{"subscription_id":"a","effective_from":"2026-03-15","price":20.0,"currency":"¥","cycle":"monthly"}])");

  auto renewed = renew("a");
  ASSERT_TRUE(renewed.ok) << renewed.body;
  EXPECT_EQ(stored("a").price, 20);
  EXPECT_EQ(stored("a").next_billing_date, "2026-04-15");
  EXPECT_EQ(bills("a"), std::vector<std::string>{"2026-03-15 20.0 ¥"});
  EXPECT_EQ(call("get_upcoming_price_changes", "").body, "[]");

  ASSERT_TRUE(call("undo_renewal", R"({"subscription":)" + to_json(kept) + "}").ok);
  EXPECT_EQ(stored("a"), kept);
  EXPECT_TRUE(bills("a").empty());
  EXPECT_NE(call("get_upcoming_price_changes", "").body, "[]");

  ASSERT_TRUE(call("delete_price_change", R"({"id":"a","effective_from":"2026-03-15"})").ok);
  EXPECT_EQ(changes("a").body, "[]");
}

// Renewing a record months overdue across changes: each bill at the terms in
// effect on its date (before the first change, the terms it replaced), a new
// cycle counted from its first bill, and the record left with the terms of its
// new date.
TEST_F(PriceHistoryTest, RenewingAcrossChangesPaysEachBillAtItsTerms) {
  add(priced("price", "2025-12-05", 10));
  Subscription dearer = priced("price", "2025-12-05", 30);
  ASSERT_TRUE(update(dearer, "2026-01-20").ok);
  EXPECT_EQ(stored("price").price, 30);  // from a date behind: taken at once
  ASSERT_TRUE(renew("price").ok);
  EXPECT_EQ(bills("price"), (std::vector<std::string>{"2025-12-05 10.0 ¥", "2026-01-05 10.0 ¥",
                                                      "2026-02-05 30.0 ¥", "2026-03-05 30.0 ¥"}));
  EXPECT_EQ(stored("price").next_billing_date, "2026-04-05");

  add(priced("cycle", "2025-11-30", 10));
  ASSERT_TRUE(update(priced("cycle", "2025-11-30", 100, "yearly"), "2026-01-30").ok);
  ASSERT_TRUE(renew("cycle").ok);
  EXPECT_EQ(bills("cycle"), (std::vector<std::string>{"2025-11-30 10.0 ¥", "2025-12-30 10.0 ¥",
                                                      "2026-01-30 100.0 ¥"}));
  EXPECT_EQ(stored("cycle").next_billing_date, "2027-01-30");
  EXPECT_EQ(stored("cycle").cycle, "yearly");

  // Past bills filled in are paid at the terms of their date too.
  Subscription since = priced("past", "2026-04-05", 8);
  since.started_on = "2026-01-05";
  add(since);
  since.price = 9;
  ASSERT_TRUE(update(since, "2026-03-01").ok);
  ASSERT_TRUE(call("record_past_payments", R"({"id":"past"})").ok);
  EXPECT_EQ(bills("past"), (std::vector<std::string>{"2026-01-05 8.0 ¥", "2026-02-05 8.0 ¥",
                                                     "2026-03-05 9.0 ¥"}));
}

// An import that changes a record's terms records the change from today, as
// an edit without a date does; one that keeps them records nothing.
TEST_F(PriceHistoryTest, AnImportThatChangesTheTermsRecordsTheChange) {
  add(priced("a", "2026-04-01", 10));
  add(priced("b", "2026-04-01", 10));
  const std::string file = "[" + to_json(priced("a", "2026-04-01", 11)) + "," +
                           to_json(priced("b", "2026-04-01", 10)) + "]";
  std::string args = R"({"mode":"merge","text":)";
  json_text::append_string(args, file);
  auto imported = call("import_data", args + "}");
  ASSERT_TRUE(imported.ok) << imported.body;
  EXPECT_EQ(changes("a").body,
            R"([{"effective_from":"2026-03-10","price":11.0,"currency":"¥","cycle":"monthly"}])");
  EXPECT_EQ(changes("b").body, "[]");
}

// The months ahead and the calendar count a change ahead from its first bill:
// the calendar's event of the old terms ends the day before it, and the new
// terms' event starts there.
TEST_F(PriceHistoryTest, TheMonthsAheadAndTheCalendarCountAChangeFromItsDate) {
  add(priced("a", "2026-03-15", 10));
  ASSERT_TRUE(update(priced("a", "2026-03-15", 20, "P2M"), "2026-05-01").ok);
  auto spending = state_.database().get_spending();
  ASSERT_TRUE(spending.ok());
  std::vector<std::string> months;
  for (const MonthSpend& m : spending.value().months) {
    months.push_back(m.month + " " + std::to_string(static_cast<int>(m.total)));
  }
  EXPECT_EQ(months, (std::vector<std::string>{
                        "2026-03 10", "2026-04 10", "2026-05 20", "2026-06 0", "2026-07 20",
                        "2026-08 0", "2026-09 20", "2026-10 0", "2026-11 20", "2026-12 0",
                        "2027-01 20", "2027-02 0"}));
  // The record's own terms still make its monthly figure.
  EXPECT_EQ(spending.value().currencies.at(0).monthly_total, 10);

  auto ics = state_.database().export_calendar();
  ASSERT_TRUE(ics.ok());
  const std::string& text = ics.value();
  EXPECT_NE(text.find("UID:a@quillory\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DTSTART;VALUE=DATE:20260315"), std::string::npos) << text;
  EXPECT_NE(text.find("RRULE:FREQ=MONTHLY;UNTIL=20260514"), std::string::npos) << text;
  EXPECT_NE(text.find("UID:a-2026-05-15@quillory"), std::string::npos) << text;
  EXPECT_NE(text.find("DTSTART;VALUE=DATE:20260515"), std::string::npos) << text;
  EXPECT_NE(text.find("RRULE:FREQ=MONTHLY;INTERVAL=2\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace quillory
