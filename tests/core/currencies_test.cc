/*
 * These tests cover currency settings, exchange rates and the converted block of the spending
 * summary, first on the store and then through JSON commands. Rates are units per euro, so an
 * amount is divided by its own currency's rate and multiplied by the main one's. Each test works
 * on a store in a temporary directory with the clock fixed at noon on 10 March 2026 and the time
 * zone set to UTC, which makes dates and month windows exact. Some tests also read or write the
 * database file directly, to see what is really stored or to plant values that the API would
 * refuse.
 */
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quillory/commands.h"
#include "quillory/db.h"
#include "quillory/rates.h"
#include "quillory/spending.h"
#include "test_util.h"

namespace quillory {

namespace {

using testing::exec_sql;
using testing::kNoonMarch10;
using testing::make_subscription;
using testing::open_store;
using testing::query_column;
using testing::ScopedTz;
using testing::TempDir;

using Codes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Keeps the table's order, which later tests rely on when they change entries by index: 0 is ¥, 4
// is ₩ and 6 is ₽.
Codes default_codes() {
  Codes out;
  for (const auto& [sign, code] : rates::kDefaultCodes) out.emplace_back(sign, std::string(code));
  return out;
}

// The default date is the day before the fixed clock, so an imported rate can be told from a typed
// one, which is dated 2026-03-10.
rates::Rate ecb(std::string code, double per_eur, std::string as_of = "2026-03-09") {
  return {std::move(code), per_eur, std::move(as_of), "ECB"};
}

class Currencies : public ::testing::Test {
 protected:
  void SetUp() override { db_ = open_store(dir_, [] { return kNoonMarch10; }); }

  // A failed read is recorded and answered with an empty value, because ASSERT cannot be used in a
  // function that returns one.
  rates::Currencies get() {
    auto c = db_->get_currencies();
    EXPECT_TRUE(c.ok());
    return c.ok() ? c.value() : rates::Currencies{};
  }
  // An ASSERT that fails here leaves this helper alone; the calling test carries on.
  void add_record(const std::string& id, const std::string& sign) {
    Subscription s = make_subscription(id);
    s.currency = sign;
    ASSERT_TRUE(db_->create_subscription(s).ok());
  }

  // Declaration order matters: the time zone is set before SetUp opens the store, and members are
  // destroyed in reverse, so the database closes before its directory and the zone go away.
  ScopedTz tz_{"UTC"};
  TempDir dir_;
  std::unique_ptr<Database> db_;
};

TEST_F(Currencies, FreshStoreHasTheDefaultsAndTheSettingsSignAsMain) {
  const rates::Currencies c = get();
  EXPECT_EQ(c.main, "CNY");
  EXPECT_EQ(c.codes, default_codes());
  EXPECT_EQ(c.auto_update, "off");
  EXPECT_TRUE(c.rates.empty());
  // This separate accessor must agree with the auto_update field of get_currencies, here and after
  // a save.
  EXPECT_EQ(db_->rates_auto_update(), "off");

  // Until a main currency is saved it follows the settings' default sign; a
  // sign without a code leaves the euro.
  const std::pair<const char*, const char*> mains[] = {
      {"$", "USD"}, {"CHF", "CHF"}, {"Fr.", "EUR"}};
  // No main currency has been saved, so changing the default sign is enough to change the answer.
  // "Fr." has no code among the defaults, hence EUR.
  for (const auto& [sign, main] : mains) {
    ASSERT_TRUE(db_->save_settings({5, sign, 3}).ok());
    EXPECT_EQ(get().main, main) << sign;
  }
}

TEST_F(Currencies, SavedCodesComeBackWithTheRecordsSigns) {
  add_record("a", "Kč");
  add_record("b", "$");
  add_record("c", "zł");
  Codes codes = default_codes();
  codes[0].second = "JPY";          // ¥ as yen
  codes[6].second = std::nullopt;   // ₽ without a code
  codes.emplace_back("Fr.", "CHF");  // a sign of the user's own
  codes.emplace_back("zł", "PLN");
  // The records use Kč, $ and zł, while the saved codes name Fr. and zł. The answer therefore has
  // to merge three sources: the defaults, the saved entries and the signs found on records.
  ASSERT_TRUE(db_->save_currencies({"USD", codes, "on", {}}).ok());

  const rates::Currencies c = get();
  EXPECT_EQ(c.main, "USD");
  EXPECT_EQ(c.auto_update, "on");
  EXPECT_EQ(db_->rates_auto_update(), "on");
  Codes want = default_codes();
  want[0].second = "JPY";
  want[6].second = std::nullopt;
  // Then the others by sign (bytewise): Fr., Kč (a record's, no code), zł.
  want.emplace_back("Fr.", "CHF");
  // Bytewise order puts F (0x46) before K (0x4b) and z (0x7a), whatever order they were saved or
  // added in. The $ record adds nothing, since the defaults already list that sign.
  want.emplace_back("Kč", std::nullopt);
  want.emplace_back("zł", "PLN");
  EXPECT_EQ(c.codes, want);

  // Saving what get answered, or only what differs from the defaults, stores
  // the same entries.
  ASSERT_TRUE(db_->save_currencies(c).ok());
  EXPECT_EQ(get(), c);
  // Read straight from the table to show that entries equal to the defaults are dropped. ₽ is kept
  // as null because its default is RUB; Kč is left out because having no code is already the
  // normal state of an unlisted sign.
  const auto stored = query_column(dir_.file("quorvel.db"),
                                   "SELECT value FROM settings WHERE key = 'currency_codes'");
  EXPECT_EQ(stored, std::vector<std::string>{R"({"Fr.":"CHF","zł":"PLN","¥":"JPY","₽":null})"});
  ASSERT_TRUE(db_->save_currencies({"USD", {{"¥", "JPY"}, {"₽", std::nullopt}, {"Fr.", "CHF"},
                                             {"zł", "PLN"}}, "on", {}}).ok());
  EXPECT_EQ(get(), c);

  // The table is replaced as a whole: ¥ is CNY again once left out.
  ASSERT_TRUE(db_->save_currencies({"CNY", {}, "off", {}}).ok());
  // Fr. disappears with its entry because no record uses it. zł stays through its record, but
  // without a code.
  want = default_codes();
  want.emplace_back("Kč", std::nullopt);
  want.emplace_back("zł", std::nullopt);
  EXPECT_EQ(get().codes, want);
}

TEST_F(Currencies, RatesReplaceTheirCodeAndKeepTheOthers) {
  // Date and source are passed empty, and the store fills in both.
  ASSERT_TRUE(db_->save_rate({"USD", 1.2, "", ""}).ok());
  ASSERT_TRUE(db_->save_rate({"RUB", 95.5, "", ""}).ok());
  // A typed rate is the user's, dated the store clock's local today.
  EXPECT_EQ(get().rates, (std::vector<rates::Rate>{{"RUB", 95.5, "2026-03-10", "manual"},
                                                   {"USD", 1.2, "2026-03-10", "manual"}}));

  // Three rates go in and the answer counts three, the replaced USD among them. Rates are read
  // back sorted by code, so RUB lands between JPY and USD.
  auto imported = db_->save_reference_rates(
      {"2026-03-09", {ecb("CNY", 7.81), ecb("JPY", 161.2), ecb("USD", 1.0437)}});
  ASSERT_TRUE(imported.ok());
  EXPECT_EQ(imported.value(), (rates::Imported{"2026-03-09", 3}));
  // The file's USD replaces the manual one; RUB, which it lacks, stays.
  EXPECT_EQ(get().rates, (std::vector<rates::Rate>{ecb("CNY", 7.81), ecb("JPY", 161.2),
                                                   {"RUB", 95.5, "2026-03-10", "manual"},
                                                   ecb("USD", 1.0437)}));

  // Moves the main currency and the update switch away from their defaults first, so that the wipe
  // has something visible to reset.
  ASSERT_TRUE(db_->save_currencies({"USD", {}, "on", {}}).ok());
  ASSERT_TRUE(db_->wipe_all_data().ok());
  // Counts rows in the file itself: get_currencies hides unreadable rows, so an empty answer from
  // it would not prove that the table is empty.
  EXPECT_EQ(query_column(dir_.file("quorvel.db"), "SELECT COUNT(*) FROM exchange_rates"),
            std::vector<std::string>{"0"});
  const rates::Currencies wiped = get();
  EXPECT_TRUE(wiped.rates.empty());
  EXPECT_EQ(wiped.main, "CNY");
  EXPECT_EQ(wiped.auto_update, "off");
}

TEST_F(Currencies, RefusesWhatCannotBeStoredAndChangesNothing) {
  ASSERT_TRUE(db_->save_rate({"USD", 1.1, "", ""}).ok());
  // Taken while one valid rate is stored, so the final comparison would notice both a lost value
  // and an added one.
  const rates::Currencies before = get();
  const double inf = std::numeric_limits<double>::infinity();
  // The calls run in order while this array is built, before the first status is examined. The
  // value 1e-320 is positive and finite, and 1.1e7 is a plain number, so these two get past the
  // positive-number check and are stopped by the range of 0.0001 to 10000000.
  const std::pair<Status, const char*> refusals[] = {
      {db_->save_currencies({"yen", {}, "off", {}}), "序列化错误: unknown currency code \"yen\""},
      {db_->save_currencies({"CNY", {{"¥", "yen"}}, "off", {}}),
       "序列化错误: unknown currency code \"yen\" for \"¥\""},
      {db_->save_currencies({"CNY", {}, "daily", {}}),
       "序列化错误: rates_auto_update is \"on\" or \"off\""},
      {db_->save_rate({"EUR", 1.0, "", ""}), "序列化错误: the euro is 1 and has no rate"},
      {db_->save_rate({"usd", 1.0, "", ""}), "序列化错误: unknown currency code \"usd\""},
      {db_->save_rate({"USD", 0.0, "", ""}), "序列化错误: the rate of USD is not a positive number"},
      {db_->save_rate({"USD", -2.0, "", ""}), "序列化错误: the rate of USD is not a positive number"},
      {db_->save_rate({"USD", inf, "", ""}), "序列化错误: the rate of USD is not a positive number"},
      {db_->save_rate({"USD", std::nan(""), "", ""}),
       "序列化错误: the rate of USD is not a positive number"},
      {db_->save_rate({"USD", 1e-320, "", ""}),
       "序列化错误: the rate of USD is outside 0.0001 to 10000000 per euro"},
      {db_->save_rate({"USD", 1.1e7, "", ""}),
       "序列化错误: the rate of USD is outside 0.0001 to 10000000 per euro"},
  };
  for (const auto& [status, text] : refusals) {
    ASSERT_FALSE(status.ok()) << text;
    EXPECT_EQ(status.error().display(), text);
  }
  // One bad rate refuses the whole file.
  auto file = db_->save_reference_rates({"2026-03-09", {ecb("CNY", 7.8), ecb("JPY", -1)}});
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().display(), "序列化错误: the rate of JPY is not a positive number");
  EXPECT_FALSE(db_->save_reference_rates({"March", {ecb("CNY", 7.8)}}).ok());
  // `before` holds USD at 1.1 and nothing else, so it covers the refused currencies, the refused
  // single rates and both refused files.
  EXPECT_EQ(get(), before);
}

// The file is the user's, and other programs can write it: what they leave
// unreadable reads as absent.
TEST_F(Currencies, UnreadableStoredValuesReadAsAbsent) {
  add_record("a", "$");
  // Each row but USD has one kind of damage: text, zero, negative or out-of-range rates, 9e999
  // which SQLite reads as infinity, dates that are words, integers or the nonexistent 30 February,
  // a blob as source or code, lower-case codes, and the euro, which has no rate. The stored codes
  // are cut-off JSON.
  exec_sql(dir_.file("quorvel.db"),
           "INSERT INTO exchange_rates VALUES "
           "('AUD', 'x', '2026-03-09', 'ECB'), ('BRL', -1.5, '2026-03-09', 'ECB'), "
           "('CAD', 0, '2026-03-09', 'ECB'), ('CHF', 'NaN', '2026-03-09', 'ECB'), "
           "('CZK', 9e999, '2026-03-09', 'ECB'), ('DKK', 7.46, 'yesterday', 'ECB'), "
           "('IDR', 1e-320, '2026-03-09', 'ECB'), ('INR', 5e7, '2026-03-09', 'ECB'), "
           "('EUR', 1.0, '2026-03-09', 'ECB'), ('gbp', 0.85, '2026-03-09', 'ECB'), "
           "('HKD', 8.1, '2026-02-30', 'ECB'), ('HUF', 400, '2026-03-09', X'FF'), "
           "('ISK', 150, 20260309, 'ECB'), ('USD', 1.0437, '2026-03-09', 'ECB'), "
           "('yen', 1, '2026-03-09', 'ECB'), (X'00', 1, '2026-03-09', 'ECB');"
           "INSERT INTO settings VALUES ('main_currency', 'dollars'), "
           "('currency_codes', '{\"$\": 5, \"¥\": \"JPY\", '), ('rates_auto_update', 'yes');");
  rates::Currencies c = get();
  EXPECT_EQ(c.main, "CNY");
  // The broken object is dropped as a whole; its ¥ entry is not rescued, although it stands
  // complete before the cut.
  EXPECT_EQ(c.codes, default_codes());
  EXPECT_EQ(c.auto_update, "off");
  EXPECT_EQ(c.rates, std::vector<rates::Rate>{ecb("USD", 1.0437)});

  // A readable object keeps its readable entries only.
  exec_sql(dir_.file("quorvel.db"),
           "UPDATE settings SET value = '{\"$\": 5, \"¥\": \"JPY\", \"£\": \"gbp\", \"₩\": null}' "
           "WHERE key = 'currency_codes'");
  // ¥ and ₩ follow their stored entries. $ has a number and £ a lower-case code, so these two fall
  // back to their defaults and do not lose their codes.
  Codes want = default_codes();
  want[0].second = "JPY";
  want[4].second = std::nullopt;
  EXPECT_EQ(get().codes, want);
}

// The converted block of get_spending. Every record is monthly and charged
// in each of the twelve months, so each month's total is the monthly one.
TEST(Conversion, Table) {
  // ¥ 80, $ 10, € 5, £ 4, ₽ 500 and Kč 100 (no code) a month; the ECB gives a
  // euro as 8 CNY, 1.25 USD, 0.8 GBP and 160 JPY.
  const std::vector<std::pair<std::string, double>> everything = {
      {"¥", 80}, {"$", 10}, {"€", 5}, {"£", 4}, {"₽", 500}, {"Kč", 100}};
  // Worked through for CNY: $10 / 1.25 × 8 = 64, €5 × 8 = 40 and £4 / 0.8 × 8 = 40, added to ¥80.
  // With a rouble rate of 100, ₽500 gives another 40. For USD, ¥80 / 8 × 1.25 = 12.5. Read as yen,
  // ¥80 / 160 × 8 = 4. Mapping Kč to USD makes 100 / 1.25 × 8 = 640. The sums are left unreduced
  // in the table so that each term can be matched to a sign.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, double>> records;
    std::string main;   // empty: never saved
    Codes codes;        // the user's entries
    std::vector<rates::Rate> manual;
    std::optional<double> monthly;  // nothing: no converted block
    std::optional<std::string> as_of;
    std::vector<std::string> unconverted;
  } cases[] = {
      {"several signs into the settings' ¥, a missing rate and a sign without a code",
       everything, "", {}, {}, 80 + 64 + 40 + 40, "2026-03-09", {"₽", "Kč"}},
      {"a manual rate beside the ECB's, the older date shown",
       everything, "", {}, {{"RUB", 100, "2026-02-20", "manual"}},
       80 + 64 + 40 + 40 + 40, "2026-02-20", {"Kč"}},
      {"the main currency changed to USD",
       everything, "USD", {}, {}, 12.5 + 10 + 6.25 + 6.25, "2026-03-09", {"₽", "Kč"}},
      {"EUR as main: its own rate is 1",
       everything, "EUR", {}, {}, 10 + 8 + 5 + 5, "2026-03-09", {"₽", "Kč"}},
      {"euros into euros use no rate", {{"€", 5}}, "EUR", {}, {}, 5, std::nullopt, {}},
      {"¥ as yen", everything, "CNY", {{"¥", "JPY"}}, {}, 4 + 64 + 40 + 40, "2026-03-09",
       {"₽", "Kč"}},
      {"a sign of the user's own mapped", everything, "CNY", {{"Kč", "USD"}}, {},
       80 + 64 + 40 + 40 + 640, "2026-03-09", {"₽"}},
      {"the main currency without a rate: nothing converts", everything, "CHF", {}, {},
       std::nullopt, std::nullopt, {}},
      {"only signs that do not convert", {{"₽", 500}, {"Kč", 100}}, "", {}, {}, std::nullopt,
       std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTz tz("UTC");
    TempDir dir;
    // Each case gets its own store, so the rates and codes of one row cannot leak into the next.
    auto db = open_store(dir, [] { return kNoonMarch10; });
    int n = 0;
    for (const auto& [sign, price] : c.records) {
      // The date lies after the fixed clock but within March, so the current month has its charge
      // too.
      Subscription s = make_subscription("r" + std::to_string(n++), "2026-03-15");
      s.currency = sign;
      s.price = price;
      ASSERT_TRUE(db->create_subscription(s).ok());
    }
    ASSERT_TRUE(db->save_reference_rates({"2026-03-09",
                                          {ecb("CNY", 8), ecb("GBP", 0.8), ecb("JPY", 160),
                                           ecb("USD", 1.25)}})
                    .ok());
    for (const rates::Rate& r : c.manual) ASSERT_TRUE(db->save_rate(r).ok());
    // An empty main skips the save altogether, codes included, so a row that sets codes has to
    // name a main currency as well.
    if (!c.main.empty()) {
      ASSERT_TRUE(db->save_currencies({c.main, c.codes, "off", {}}).ok());
    }

    auto spending = db->get_spending();
    ASSERT_TRUE(spending.ok());
    // No block is expected when the main currency has no rate or when none of the signs converts.
    // A total of zero would be wrong in both cases, because nothing was added up.
    if (!c.monthly) {
      EXPECT_EQ(spending->converted, std::nullopt);
      continue;
    }
    ASSERT_TRUE(spending->converted.has_value());
    const ConvertedSpend& got = *spending->converted;
    EXPECT_EQ(got.currency, c.main.empty() ? "CNY" : c.main);
    EXPECT_DOUBLE_EQ(got.monthly_total, *c.monthly);
    EXPECT_DOUBLE_EQ(got.yearly_total, *c.monthly * 12);
    ASSERT_EQ(got.months.size(), 12u);
    // The window covers twelve calendar months starting with the clock's own: March 2026 to
    // February 2027.
    EXPECT_EQ(got.months.front().month, "2026-03");
    EXPECT_EQ(got.months.back().month, "2027-02");
    for (const ConvertedMonth& m : got.months) EXPECT_DOUBLE_EQ(m.total, *c.monthly) << m.month;
    // The oldest date among the rates that were used, so the manual rouble rate of 20 February
    // wins over the later import. Euros into euros use no rate and therefore show no date.
    EXPECT_EQ(got.as_of, c.as_of);
    EXPECT_EQ(got.unconverted, c.unconverted);
  }
}

// The block follows the existing keys, which stay as they were.
TEST(Conversion, JsonAddsTheBlockAfterTheExistingKeys) {
  ScopedTz tz("UTC");
  TempDir dir;
  auto db = open_store(dir, [] { return kNoonMarch10; });
  for (const auto& [id, sign, price, cycle] :
       {std::tuple{"a", "$", 12.0, "yearly"}, {"b", "₽", 300.0, "monthly"}}) {
    Subscription s = make_subscription(id, "2026-04-01");
    s.currency = sign;
    s.price = price;
    s.cycle = cycle;
    ASSERT_TRUE(db->create_subscription(s).ok());
  }
  // Captured before a rate exists, so this JSON has no converted block and serves as the baseline.
  const std::string without = to_json(db->get_spending().value());
  ASSERT_TRUE(db->save_reference_rates({"2026-03-09", {ecb("CNY", 8), ecb("USD", 1.25)}}).ok());
  const std::string with = to_json(db->get_spending().value());
  // The closing brace is left out of the comparison, since that is where the new key is inserted.
  // The check after it starts at the same position.
  ASSERT_EQ(with.substr(0, without.size() - 1), without.substr(0, without.size() - 1));
  // The yearly $12 becomes 12 / 1.25 × 8 = 76.8, charged in full in April, while the monthly
  // figure spreads it: 76.8 / 12 = 6.4. Months without a charge are still listed with 0.0. ₽ has
  // no rate, so its 300 is missing from the totals and the sign is reported.
  EXPECT_EQ(with.substr(without.size() - 1),
            R"(,"converted":{"currency":"CNY","monthly_total":6.4,"yearly_total":76.8,"months":[)"
            R"({"month":"2026-03","total":0.0},{"month":"2026-04","total":76.8},)"
            R"({"month":"2026-05","total":0.0},{"month":"2026-06","total":0.0},)"
            R"({"month":"2026-07","total":0.0},{"month":"2026-08","total":0.0},)"
            R"({"month":"2026-09","total":0.0},{"month":"2026-10","total":0.0},)"
            R"({"month":"2026-11","total":0.0},{"month":"2026-12","total":0.0},)"
            R"({"month":"2027-01","total":0.0},{"month":"2027-02","total":0.0}],)"
            R"("as_of":"2026-03-09","unconverted":["₽"]}})");
}

TEST(CurrencyCommands, AnswersAndRefusals) {
  ScopedTz tz("UTC");
  TempDir dir;
  AppState state(open_store(dir, [] { return kNoonMarch10; }));
  auto call = [&](std::string_view command, std::string_view args = "{}") {
    return dispatch(state, command, args);
  };
  // The arguments are well formed so that the lock is the one reason for refusal in the loop
  // below. Entries 1 and 2 are sent again after the unlock, so their positions matter.
  const std::pair<const char*, const char*> valid[] = {
      {"get_currencies", "{}"},
      {"save_currencies", R"({"main":"USD","codes":{"¥":"JPY","₽":null},"auto_update":"on"})"},
      {"save_rate", R"({"code":"USD","per_eur":1.1})"},
      {"import_rates", R"({"text":"<x/>"})"},
      {"update_rates", "{}"},
  };
  for (const auto& [command, args] : valid) {
    EXPECT_EQ(call(command, args), (Reply{false, "应用已锁定"})) << command;
  }
  // Setting up the master password also unlocks this state; the calls after it rely on that.
  ASSERT_EQ(call("setup_master_password", R"({"password":"pw"})"), (Reply{true, "null"}));

  EXPECT_EQ(call("get_currencies"),
            (Reply{true, R"({"main":"CNY","codes":{"¥":"CNY","$":"USD","€":"EUR","£":"GBP",)"
                         R"("₩":"KRW","₹":"INR","₽":"RUB","HK$":"HKD","NT$":"TWD","A$":"AUD",)"
                         R"("C$":"CAD","CHF":"CHF"},"auto_update":"off","rates":[]})"}));
  EXPECT_EQ(call(valid[1].first, valid[1].second), (Reply{true, "null"}));
  EXPECT_EQ(call(valid[2].first, valid[2].second), (Reply{true, "null"}));
  // The reply carries the full table and not just the two changed entries, with ₽ as an explicit
  // null. The typed rate has gained its date and source. This value is compared again at the end
  // of the test.
  const Reply saved{true, R"({"main":"USD","codes":{"¥":"JPY","$":"USD","€":"EUR","£":"GBP",)"
                          R"("₩":"KRW","₹":"INR","₽":null,"HK$":"HKD","NT$":"TWD","A$":"AUD",)"
                          R"("C$":"CAD","CHF":"CHF"},"auto_update":"on","rates":[)"
                          R"({"code":"USD","per_eur":1.1,"as_of":"2026-03-10",)"
                          R"("source":"manual"}]})"};
  EXPECT_EQ(call("get_currencies"), saved);

  const std::string currencies = "invalid args `main` for command `save_currencies`: ";
  const std::string codes = "invalid args `codes` for command `save_currencies`: ";
  const std::string per_eur = "invalid args `per_eur` for command `save_rate`: ";
  // A refusal names the argument and the command. Rates are echoed as doubles, so an input of 0
  // comes back as `0.0` and 20000000 as `20000000.0`. The overflow case is reported under `code`
  // although the number stands in `per_eur`, because the text fails to parse before single
  // arguments are looked at.
  const struct {
    const char* command;
    const char* args;
    std::string reply;
  } refusals[] = {
      {"save_currencies", R"({"main":"yen","codes":{},"auto_update":"off"})",
       currencies + "unknown currency code \"yen\""},
      {"save_currencies", R"({"main":"CNY","codes":{"¥":"yen"},"auto_update":"off"})",
       codes + "unknown currency code \"yen\" for \"¥\""},
      {"save_currencies", R"({"main":"CNY","codes":{"¥":5},"auto_update":"off"})",
       codes + "invalid type: integer `5`, expected a currency code for \"¥\""},
      {"save_currencies", R"({"main":"CNY","codes":["¥"],"auto_update":"off"})",
       codes + "invalid type: sequence, expected a map of signs to currency codes"},
      {"save_currencies", R"({"main":"CNY","auto_update":"off"})",
       codes + "command save_currencies missing required key codes"},
      {"save_currencies", R"({"main":"CNY","codes":{},"auto_update":"daily"})",
       "invalid args `auto_update` for command `save_currencies`: unknown variant `daily`, "
       "expected `on` or `off`"},
      {"save_rate", R"({"code":"EUR","per_eur":1})",
       "invalid args `code` for command `save_rate`: the euro is 1 and has no rate"},
      {"save_rate", R"({"code":"usd","per_eur":1})",
       "invalid args `code` for command `save_rate`: unknown currency code \"usd\""},
      {"save_rate", R"({"code":"USD","per_eur":0})",
       per_eur + "invalid value: `0.0`, expected a positive number"},
      {"save_rate", R"({"code":"USD","per_eur":-1.5})",
       per_eur + "invalid value: `-1.5`, expected a positive number"},
      // A rate no currency has would make totals overflow or vanish.
      {"save_rate", R"({"code":"USD","per_eur":1e-320})",
       per_eur + "invalid value: `1e-320`, expected a rate from 0.0001 to 10000000 per euro"},
      {"save_rate", R"({"code":"USD","per_eur":20000000})",
       per_eur + "invalid value: `20000000.0`, expected a rate from 0.0001 to 10000000 per euro"},
      // The reader refuses a number past the range of a double.
      {"save_rate", R"({"code":"USD","per_eur":1e999})",
       "invalid args `code` for command `save_rate`: number overflow parsing '1e999'"},
      {"save_rate", R"({"code":"USD","per_eur":"1.1"})",
       per_eur + "invalid type: string \"1.1\", expected a positive number"},
  };
  for (const auto& r : refusals) {
    const Reply got = call(r.command, r.args);
    EXPECT_EQ(got, (Reply{false, r.reply})) << r.args << " answered " << got.body;
  }

  // A file that is not a reference-rate file, and a download that fails,
  // change nothing.
  Reply file = call("import_rates", R"({"text":"<html>rates</html>"})");
  EXPECT_FALSE(file.ok);
  EXPECT_TRUE(file.body.starts_with("汇率文件无效: ")) << file.body;
  ::setenv("QUILLORY_RATES_URL", "http://127.0.0.1:1/eurofxref-daily.xml", 1);
  // The address set above is port 1 of the local machine, where normally nothing listens, so the
  // download fails at once without needing a network.
  Reply update = call("update_rates");
  ::unsetenv("QUILLORY_RATES_URL");
  EXPECT_FALSE(update.ok);
  EXPECT_TRUE(update.body.starts_with("汇率更新失败: ")) << update.body;
  // One comparison covers the refused arguments, the invalid file and the failed download: main
  // currency, codes, switch and the manual rate are as they were saved.
  EXPECT_EQ(call("get_currencies"), saved);
}

}  // namespace
}  // namespace quillory
