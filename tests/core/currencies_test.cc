#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quillory/db.h"
#include "quillory/rates.h"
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

Codes default_codes() {
  Codes out;
  for (const auto& [sign, code] : rates::kDefaultCodes) out.emplace_back(sign, std::string(code));
  return out;
}

rates::Rate ecb(std::string code, double per_eur, std::string as_of = "2026-03-09") {
  return {std::move(code), per_eur, std::move(as_of), "ECB"};
}

class Currencies : public ::testing::Test {
 protected:
  void SetUp() override { db_ = open_store(dir_, [] { return kNoonMarch10; }); }

  rates::Currencies get() {
    auto c = db_->get_currencies();
    EXPECT_TRUE(c.ok());
    return c.ok() ? c.value() : rates::Currencies{};
  }
  void add_record(const std::string& id, const std::string& sign) {
    Subscription s = make_subscription(id);
    s.currency = sign;
    ASSERT_TRUE(db_->create_subscription(s).ok());
  }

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
  EXPECT_EQ(db_->rates_auto_update(), "off");

  // Until a main currency is saved it follows the settings' default sign; a
  // sign without a code leaves the euro.
  const std::pair<const char*, const char*> mains[] = {{"$", "USD"}, {"CHF", "CHF"}, {"Fr.", "EUR"}};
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
  want.emplace_back("Kč", std::nullopt);
  want.emplace_back("zł", "PLN");
  EXPECT_EQ(c.codes, want);

  // Saving what get answered, or only what differs from the defaults, stores
  // the same entries.
  ASSERT_TRUE(db_->save_currencies(c).ok());
  EXPECT_EQ(get(), c);
  const auto stored = query_column(dir_.file("quorvel.db"),
                                   "SELECT value FROM settings WHERE key = 'currency_codes'");
  EXPECT_EQ(stored, std::vector<std::string>{R"({"Fr.":"CHF","zł":"PLN","¥":"JPY","₽":null})"});
  ASSERT_TRUE(db_->save_currencies({"USD", {{"¥", "JPY"}, {"₽", std::nullopt}, {"Fr.", "CHF"},
                                             {"zł", "PLN"}}, "on", {}}).ok());
  EXPECT_EQ(get(), c);

  // The table is replaced as a whole: ¥ is CNY again once left out.
  ASSERT_TRUE(db_->save_currencies({"CNY", {}, "off", {}}).ok());
  want = default_codes();
  want.emplace_back("Kč", std::nullopt);
  want.emplace_back("zł", std::nullopt);
  EXPECT_EQ(get().codes, want);
}

TEST_F(Currencies, RatesReplaceTheirCodeAndKeepTheOthers) {
  ASSERT_TRUE(db_->save_rate({"USD", 1.2, "", ""}).ok());
  ASSERT_TRUE(db_->save_rate({"RUB", 95.5, "", ""}).ok());
  // A typed rate is the user's, dated the store clock's local today.
  EXPECT_EQ(get().rates, (std::vector<rates::Rate>{{"RUB", 95.5, "2026-03-10", "manual"},
                                                   {"USD", 1.2, "2026-03-10", "manual"}}));

  auto imported = db_->save_reference_rates(
      {"2026-03-09", {ecb("CNY", 7.81), ecb("JPY", 161.2), ecb("USD", 1.0437)}});
  ASSERT_TRUE(imported.ok());
  EXPECT_EQ(imported.value(), (rates::Imported{"2026-03-09", 3}));
  // The file's USD replaces the manual one; RUB, which it lacks, stays.
  EXPECT_EQ(get().rates, (std::vector<rates::Rate>{ecb("CNY", 7.81), ecb("JPY", 161.2),
                                                   {"RUB", 95.5, "2026-03-10", "manual"},
                                                   ecb("USD", 1.0437)}));

  ASSERT_TRUE(db_->save_currencies({"USD", {}, "on", {}}).ok());
  ASSERT_TRUE(db_->wipe_all_data().ok());
  EXPECT_EQ(query_column(dir_.file("quorvel.db"), "SELECT COUNT(*) FROM exchange_rates"),
            std::vector<std::string>{"0"});
  const rates::Currencies wiped = get();
  EXPECT_TRUE(wiped.rates.empty());
  EXPECT_EQ(wiped.main, "CNY");
  EXPECT_EQ(wiped.auto_update, "off");
}

TEST_F(Currencies, RefusesWhatCannotBeStoredAndChangesNothing) {
  ASSERT_TRUE(db_->save_rate({"USD", 1.1, "", ""}).ok());
  const rates::Currencies before = get();
  const double inf = std::numeric_limits<double>::infinity();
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
  EXPECT_EQ(get(), before);
}

// The file is the user's, and other programs can write it: what they leave
// unreadable reads as absent.
TEST_F(Currencies, UnreadableStoredValuesReadAsAbsent) {
  add_record("a", "$");
  exec_sql(dir_.file("quorvel.db"),
           "INSERT INTO exchange_rates VALUES "
           "('AUD', 'x', '2026-03-09', 'ECB'), ('BRL', -1.5, '2026-03-09', 'ECB'), "
           "('CAD', 0, '2026-03-09', 'ECB'), ('CHF', 'NaN', '2026-03-09', 'ECB'), "
           "('CZK', 9e999, '2026-03-09', 'ECB'), ('DKK', 7.46, 'yesterday', 'ECB'), "
           "('EUR', 1.0, '2026-03-09', 'ECB'), ('gbp', 0.85, '2026-03-09', 'ECB'), "
           "('HKD', 8.1, '2026-02-30', 'ECB'), ('HUF', 400, '2026-03-09', X'FF'), "
           "('ISK', 150, 20260309, 'ECB'), ('USD', 1.0437, '2026-03-09', 'ECB'), "
           "('yen', 1, '2026-03-09', 'ECB'), (X'00', 1, '2026-03-09', 'ECB');"
           "INSERT INTO settings VALUES ('main_currency', 'dollars'), "
           "('currency_codes', '{\"$\": 5, \"¥\": \"JPY\", '), ('rates_auto_update', 'yes');");
  rates::Currencies c = get();
  EXPECT_EQ(c.main, "CNY");
  EXPECT_EQ(c.codes, default_codes());
  EXPECT_EQ(c.auto_update, "off");
  EXPECT_EQ(c.rates, std::vector<rates::Rate>{ecb("USD", 1.0437)});

  // A readable object keeps its readable entries only.
  exec_sql(dir_.file("quorvel.db"),
           "UPDATE settings SET value = '{\"$\": 5, \"¥\": \"JPY\", \"£\": \"gbp\", \"₩\": null}' "
           "WHERE key = 'currency_codes'");
  Codes want = default_codes();
  want[0].second = "JPY";
  want[4].second = std::nullopt;
  EXPECT_EQ(get().codes, want);
}

}  // namespace
}  // namespace quillory
