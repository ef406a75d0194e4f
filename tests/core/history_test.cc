// get_history through the dispatcher, on a real file with a fixed clock
// (2026-03-10 noon, UTC): a small ledger summed by hand, the default range,
// the converted sums and the ranges refused.

#include <string>

#include <gtest/gtest.h>

#include "quillory/commands.h"
#include "quillory/json.h"
#include "test_util.h"

namespace quillory {

void PrintTo(const Reply& r, std::ostream* os);

namespace {

using testing::make_subscription;
using testing::ScopedTz;
using testing::TempDir;

class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() { state_.set_data_key(crypto::Key{}); }

  Reply history(const std::string& args) { return dispatch(state_, "get_history", args); }
  void add(const std::string& id, const std::string& name, const std::string& category,
           const std::string& currency, const std::string& next, const std::string& status) {
    Subscription s = make_subscription(id, next);
    s.name = name;
    s.category = category;
    s.currency = currency;
    s.status = status;
    ASSERT_TRUE(state_.database().create_subscription(s).ok());
  }
  void pay(const std::string& id, const std::string& due, double amount,
           const std::string& currency, const std::string& status = "paid") {
    ASSERT_TRUE(state_.database()
                    .save_payment({id, due, due, amount, currency, status, "", kStamp, kStamp})
                    .ok());
  }
  std::string path() const { return dir_.file("quorvel.db"); }

  static constexpr char kStamp[] = "2026-03-10T12:00:00.000Z";
  ScopedTz tz_{"UTC"};
  TempDir dir_;
  AppState state_{testing::open_store(dir_, [] { return testing::kNoonMarch10; })};
};

// Four records paid in three signs over the winter, summed by hand:
// - Music (¥, 流媒体): 15 in December and January (and 15 in November, before
//   the range: its first paid bill), February skipped, 18 in March after its
//   price went up on 1 March;
// - Cloud ($, 工具): 10, 10 and 8 from January, its price down to 8 in
//   February, then to 100 a year in March (higher, but another cycle);
// - News (¥, 新闻): billed from 25 January and never renewed; February's bill
//   paid by hand, January's not; its price went 20 → 25 last June and 25 → 30
//   in January;
// - Old (¥, active, never renewed since 10 October): 10 December, 10 January
//   and 10 February passed without a payment (10 March is today);
// - Zine (paused, billed from 1 December): 100 Kč in January, and never
//   counted as unrenewed.
TEST_F(HistoryTest, SumsAHandComputedLedger) {
  add("a", "Music", "流媒体", "¥", "2026-04-05", "active");
  add("b", "Cloud", "工具", "$", "2026-04-20", "active");
  add("c", "News", "新闻", "¥", "2026-01-25", "active");
  add("d", "Old", "新闻", "¥", "2025-10-10", "active");
  add("e", "Zine", "工具", "Kč", "2025-12-01", "paused");
  pay("a", "2025-11-05", 15, "¥");
  pay("a", "2025-12-05", 15, "¥");
  pay("a", "2026-01-05", 15, "¥");
  pay("a", "2026-02-05", 15, "¥", "skipped");
  pay("a", "2026-03-05", 18, "¥");
  pay("b", "2026-01-20", 10, "$");
  pay("b", "2026-02-20", 10, "$");
  pay("b", "2026-03-20", 8, "$");
  pay("c", "2026-02-25", 30, "¥");
  pay("e", "2026-01-15", 100, "Kč");
  testing::exec_sql(path(),
                    "INSERT INTO price_changes VALUES "
                    "('a','2026-03-01',18,'¥','monthly',15,'¥','monthly'),"
                    "('b','2026-02-01',8,'$','monthly',10,'$','monthly'),"
                    "('b','2026-03-15',100,'$','yearly',8,'$','monthly'),"
                    "('c','2025-06-01',25,'¥','monthly',20,'¥','monthly'),"
                    "('c','2026-01-10',30,'¥','monthly',25,'¥','monthly');");

  const std::string ledger =
      R"({"from":"2025-12-01","to":"2026-03-31",)"
      R"("currencies":[{"currency":"Kč","paid":100.0},{"currency":"¥","paid":78.0},)"
      R"({"currency":"$","paid":28.0}],)"
      R"("months":[{"month":"2025-12","totals":[{"currency":"¥","paid":15.0}]},)"
      R"({"month":"2026-01","totals":[{"currency":"Kč","paid":100.0},{"currency":"¥","paid":15.0},)"
      R"({"currency":"$","paid":10.0}]},)"
      R"({"month":"2026-02","totals":[{"currency":"¥","paid":30.0},{"currency":"$","paid":10.0}]},)"
      R"({"month":"2026-03","totals":[{"currency":"¥","paid":18.0},{"currency":"$","paid":8.0}]}],)"
      R"("categories":[{"category":"工具","currency":"Kč","paid":100.0},)"
      R"({"category":"流媒体","currency":"¥","paid":48.0},)"
      R"({"category":"新闻","currency":"¥","paid":30.0},)"
      R"({"category":"工具","currency":"$","paid":28.0}],)"
      R"("subscriptions":[)"
      R"({"id":"b","name":"Cloud","first_paid":"2026-01-20","paid":[{"currency":"$","paid":28.0}]},)"
      R"({"id":"a","name":"Music","first_paid":"2025-11-05","paid":[{"currency":"¥","paid":48.0}]},)"
      R"({"id":"c","name":"News","first_paid":"2026-02-25","paid":[{"currency":"¥","paid":30.0}]},)"
      R"({"id":"e","name":"Zine","first_paid":"2026-01-15","paid":[{"currency":"Kč","paid":100.0}]}],)"
      R"("skipped":1,"unrecorded":4,)"
      R"("increases":[{"id":"c","name":"News","effective_from":"2026-01-10","from_price":25.0,)"
      R"("to_price":30.0,"currency":"¥"},)"
      R"({"id":"a","name":"Music","effective_from":"2026-03-01","from_price":15.0,)"
      R"("to_price":18.0,"currency":"¥"}])";
  EXPECT_EQ(history(R"({"from":"2025-12-01","to":"2026-03-31"})"), (Reply{true, ledger + "}"}));

  // With rates for ¥ (CNY, the main currency) and $ (USD), the two convert at
  // 8 / 2 = 4 yuan a dollar; Kč has no code and is left out.
  ASSERT_TRUE(state_.database().save_rate({"CNY", 8.0, "", ""}).ok());
  ASSERT_TRUE(state_.database().save_rate({"USD", 2.0, "", ""}).ok());
  const Reply converted{true, ledger +
                                 R"(,"converted":{"currency":"CNY","paid":190.0,"months":[)"
                                 R"({"month":"2025-12","paid":15.0},{"month":"2026-01","paid":55.0},)"
                                 R"({"month":"2026-02","paid":70.0},{"month":"2026-03","paid":50.0}],)"
                                 R"("as_of":"2026-03-10","unconverted":["Kč"]}})"};
  EXPECT_EQ(history(R"({"from":"2025-12-01","to":"2026-03-31"})"), converted);
  // A bill long before makes the range a small share of the bills, read
  // through the index on due_date rather than the whole table: the same sums.
  pay("e", "2010-01-15", 100, "Kč", "skipped");
  EXPECT_EQ(history(R"({"from":"2025-12-01","to":"2026-03-31"})"), converted);

  // One day: only what falls on it. News's bill of 25 January passed unpaid.
  EXPECT_EQ(history(R"({"from":"2026-01-25","to":"2026-01-25"})"),
            (Reply{true,
                   R"({"from":"2026-01-25","to":"2026-01-25","currencies":[],"months":[)"
                   R"({"month":"2026-01","totals":[]}],"categories":[],"subscriptions":[],)"
                   R"("skipped":0,"unrecorded":1,"increases":[]})"}));
}

// Without bounds: the twelve months to the end of this one, every month
// listed even when empty; `to` alone ends them; `from` alone runs to the end
// of this month.
TEST_F(HistoryTest, DefaultRangeIsTheTwelveMonthsToThisOne) {
  add("a", "Music", "流媒体", "¥", "2026-04-05", "active");
  pay("a", "2025-03-05", 15, "¥");  // before the twelve months
  pay("a", "2025-04-05", 15, "¥");
  pay("a", "2026-03-05", 15, "¥");
  const nlohmann::json h = nlohmann::json::parse(history("{}").body);
  EXPECT_EQ(h.at("from"), "2025-04-01");
  EXPECT_EQ(h.at("to"), "2026-03-31");
  ASSERT_EQ(h.at("months").size(), 12u);
  EXPECT_EQ(h.at("months").front().at("month"), "2025-04");
  EXPECT_EQ(h.at("months").back().at("month"), "2026-03");
  EXPECT_EQ(h.at("months")[5].at("totals"), nlohmann::json::array());
  EXPECT_EQ(h.at("currencies"), nlohmann::json::parse(R"([{"currency":"¥","paid":30.0}])"));
  EXPECT_EQ(history(R"({"from":null,"to":null})"), history("{}"));
  // From before every bill: the record's first paid bill is the range's own.
  const nlohmann::json all = nlohmann::json::parse(history(R"({"from":"2024-01-01"})").body);
  EXPECT_EQ(all.at("subscriptions")[0].at("first_paid"), "2025-03-05");
  EXPECT_EQ(h.at("subscriptions")[0].at("first_paid"), "2025-03-05");

  const nlohmann::json before = nlohmann::json::parse(history(R"({"to":"2024-02-29"})").body);
  EXPECT_EQ(before.at("from"), "2023-03-01");
  const nlohmann::json since = nlohmann::json::parse(history(R"({"from":"2026-02-14"})").body);
  EXPECT_EQ(since.at("to"), "2026-03-31");
  EXPECT_EQ(since.at("months").size(), 2u);
}

TEST_F(HistoryTest, RefusesBoundsThatAreNotARange) {
  const struct {
    const char* args;
    const char* refusal;
  } cases[] = {
      {R"({"from":"2026-02-30"})",
       "invalid args `from` for command `get_history`: invalid value: string \"2026-02-30\", "
       "expected a date YYYY-MM-DD"},
      {R"({"to":7})",
       "invalid args `to` for command `get_history`: invalid type: integer `7`, expected a date "
       "YYYY-MM-DD"},
      {R"({"from":"2026-03-02","to":"2026-03-01"})",
       "invalid args `from` for command `get_history`: 2026-03-02 is after `to` 2026-03-01"},
      {R"({"from":"2026-04-01"})",
       "invalid args `from` for command `get_history`: 2026-04-01 is after `to` 2026-03-31"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(history(c.args), (Reply{false, c.refusal})) << c.args;
  }
  lock(state_);
  EXPECT_EQ(history("{}"), (Reply{false, "应用已锁定"}));
}

}  // namespace
}  // namespace quillory
