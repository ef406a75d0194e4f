/*
 * Checks which deadline of a subscription calls for a reminder on a given day, how the notice is
 * worded, and that the store lets it be announced once. The Due and Notice tests hand records and
 * a date straight to the reminder functions. The store tests work on a database in a temporary
 * directory under a clock the test moves: due reminders are read or claimed, then recorded as
 * announced or given back, and the tables announced_reminders and reminder_claims carry that state
 * between calls and between Database objects on one file. The last test goes through the command
 * dispatcher.
 */
#include "quillory/reminders.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "quillory/commands.h"
#include "test_util.h"

namespace quillory {
namespace {

using testing::exec_sql;
using testing::make_subscription;
using testing::query_column;
using testing::TempDir;
using testing::kNoonMarch10;

constexpr std::time_t kDay = 86400;
// The date passed as today and the store's clock are set apart from each other. This is the day of
// kNoonMarch10, and a test that moves now_ by days passes the matching date as well.
constexpr dates::Date kMarch10{2026, 3, 10};

Subscription record(const std::string& id, const std::string& date, int32_t remind_days,
                    const std::string& status = "active") {
  Subscription s = make_subscription(id, date);
  s.remind_days = remind_days;
  s.status = status;
  return s;
}

// What a reminder says of itself: "renewal 2026-03-13 lead 3", or "none".
std::string describe(const std::optional<reminders::Reminder>& r) {
  if (!r) return "none";
  // Indexed by the numeric value of the reminder's kind, so the names must stand in the order of
  // that enum; a kind added there needs a name here or the index runs past the end.
  constexpr const char* kKinds[] = {"renewal", "trial", "cancel"};
  return std::string(kKinds[static_cast<int>(r->kind)]) + " " + dates::format(r->date) +
         " lead " + std::to_string(r->lead);
}

// The lead reported is the setting that brought the reminder up, not the days left: with
// remind_days 3, a date that is today gives "lead 3". Leads are held to 0 to 365, so -5 acts as 0
// and 400 does not reach 2027-03-11, which is 366 days away. Status and date must match exactly,
// down to case and padding zeros.
TEST(Due, ByDateLeadAndStatus) {
  const struct {
    const char* date;
    int32_t remind_days;
    const char* status;
    const char* due;
  } cases[] = {
      {"2026-03-10", 0, "active", "renewal 2026-03-10 lead 0"},  // today, no lead
      {"2026-03-11", 0, "active", "none"},                       // tomorrow, no lead
      {"2026-03-13", 3, "active", "renewal 2026-03-13 lead 3"},  // exactly the lead ahead
      {"2026-03-14", 3, "active", "none"},                       // one day beyond the lead
      {"2026-03-10", 3, "active", "renewal 2026-03-10 lead 3"},
      {"2026-03-09", 3, "active", "none"},                       // past: overdue, not due
      {"2026-03-10", -5, "active", "renewal 2026-03-10 lead 0"},  // a negative lead counts as 0
      {"2026-03-11", -5, "active", "none"},
      {"2027-03-10", 365, "active", "renewal 2027-03-10 lead 365"},  // across a year end
      {"2027-03-11", 400, "active", "none"},                         // at most 365 days ahead
      {"2027-03-10", std::numeric_limits<int32_t>::max(), "active", "renewal 2027-03-10 lead 365"},
      {"2026-03-12", 3, "paused", "none"},
      {"2026-03-12", 3, "cancelled", "none"},
      {"2026-03-12", 3, "Active", "none"},
      {"2026-02-30", 30, "active", "none"},  // not a calendar date
      {"2026-3-12", 30, "active", "none"},
      {"2026-03-12 ", 30, "active", "none"},
      {"", 30, "active", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " lead " + std::to_string(c.remind_days) + " " + c.status);
    EXPECT_EQ(describe(reminders::due(record("x", c.date, c.remind_days, c.status), kMarch10)),
              c.due);
  }
}

// The deadline is the trial's end while on trial, else the cancel-by date with
// a notice period, else the billing date; the lead is the nearest one come.
TEST(Due, DeadlinesAndLeads) {
  const struct {
    const char* name;
    const char* date;
    // "once" is the cycle that changes the outcome, as a purchase has no renewal to remind of. A
    // cycle the program does not know, such as "daily" here, is still reminded of.
    const char* cycle;
    int32_t remind_days;
    // These join remind_days, and the smallest lead not below the days left is chosen. With 3, 30,
    // 7 and 1 and six days left that is 7, with two days left it is 3. An extra lead of 0 wins on
    // the day itself.
    std::vector<int32_t> extra;
    // The trial lasts through its end date: with today 2026-03-10 an end of 03-10 still counts and
    // one of 03-09 is over. Text that is no calendar date, like 02-30, means no trial. A running
    // trial gives even a purchase a reminder.
    const char* trial_ends;
    // Taken off the billing date: 2026-04-11 less 30 days is 2026-03-12, two days away and within
    // the lead of 3. For 2026-04-14 it is 03-15, still five days off, and for 2026-04-08 it is
    // 03-09, already past.
    int32_t notice_days;
    const char* due;
    dates::Date today = kMarch10;
  } cases[] = {
      // Several leads: the nearest whose day has come, not the farthest.
      {"seven days left", "2026-03-17", "monthly", 3, {30, 7, 1}, "", 0,
       "renewal 2026-03-17 lead 7"},
      {"six days left", "2026-03-16", "monthly", 3, {30, 7, 1}, "", 0, "renewal 2026-03-16 lead 7"},
      {"two days left", "2026-03-12", "monthly", 3, {30, 7, 1}, "", 0, "renewal 2026-03-12 lead 3"},
      {"the day itself", "2026-03-10", "monthly", 3, {0}, "", 0, "renewal 2026-03-10 lead 0"},
      {"beyond the farthest", "2026-04-10", "monthly", 3, {30}, "", 0, "none"},
      {"a year ahead", "2027-03-10", "yearly", 3, {365}, "", 0, "renewal 2027-03-10 lead 365"},
      // On trial until its last day, whatever the billing date says.
      {"trial", "2026-03-21", "monthly", 3, {}, "2026-03-12", 0, "trial 2026-03-12 lead 3"},
      {"trial's last day", "2026-03-11", "monthly", 0, {}, "2026-03-10", 0,
       "trial 2026-03-10 lead 0"},
      {"trial ahead of lead", "2026-03-21", "monthly", 3, {}, "2026-03-20", 0, "none"},
      {"trial over", "2026-03-11", "monthly", 3, {}, "2026-03-09", 0, "renewal 2026-03-11 lead 3"},
      {"trial over, notice", "2026-04-09", "monthly", 3, {}, "2026-03-09", 30,
       "cancel 2026-03-10 lead 3"},
      {"trial of a purchase", "2026-03-13", "once", 3, {}, "2026-03-12", 0,
       "trial 2026-03-12 lead 3"},
      {"trial ends 02-30", "2026-03-11", "monthly", 3, {}, "2026-02-30", 0,
       "renewal 2026-03-11 lead 3"},
      // A notice period moves the deadline before the billing date.
      {"cancel by", "2026-04-11", "monthly", 3, {}, "", 30, "cancel 2026-03-12 lead 3"},
      {"cancel by far", "2026-04-14", "monthly", 3, {}, "", 30, "none"},
      {"cancel by passed", "2026-04-08", "monthly", 3, {}, "", 30, "none"},
      {"cancel across a year end", "2027-01-02", "P3M", 7, {}, "", 10,
       "cancel 2026-12-23 lead 7", {2026, 12, 20}},
      // Bought once: no renewal and no cancel-by date.
      {"once", "2026-03-11", "once", 3, {}, "", 0, "none"},
      {"once with notice", "2026-04-11", "once", 3, {}, "", 30, "none"},
      {"every 28 days", "2026-03-11", "P28D", 3, {}, "", 0, "renewal 2026-03-11 lead 3"},
      {"unknown cycle", "2026-03-11", "daily", 3, {}, "", 0, "renewal 2026-03-11 lead 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Subscription s = record("x", c.date, c.remind_days);
    s.cycle = c.cycle;
    s.extra_reminders = c.extra;
    s.trial_ends = c.trial_ends;
    s.notice_days = c.notice_days;
    EXPECT_EQ(describe(reminders::due(s, c.today)), c.due);
  }
}

TEST(Notice, PricesAsTheInterfaceShowsThem) {
  // Numbers are written as JavaScript turns them into text: the shortest digits that read back as
  // the same double, plain notation from 1e-6 up to below 1e21, an exponent outside that range,
  // and no sign on minus zero. A formatter with two fixed decimals would lose the digits of 0.1 +
  // 0.2.
  const struct {
    const char* currency;
    double price;
    const char* text;
  } cases[] = {
      {"¥", 15.0, "¥15"},
      {"$", 9.9, "$9.9"},
      {"€", 0.0, "€0"},
      {"€", -0.0, "€0"},
      {"¥", 0.1 + 0.2, "¥0.30000000000000004"},
      {"¥", 1234567.5, "¥1234567.5"},
      {"¥", 1e20, "¥100000000000000000000"},
      {"¥", 1e21, "¥1e+21"},
      {"¥", 1.5e-7, "¥1.5e-7"},
      {"¥", 0.000001, "¥0.000001"},
      {"¥", -3.25, "¥-3.25"},
  };
  for (const auto& c : cases) {
    Subscription s = make_subscription("x");
    s.currency = c.currency;
    s.price = c.price;
    EXPECT_EQ(reminders::money_text(s), c.text);
  }
}

TEST(Notice, PricePerCycle) {
  // A count of one is left out, so P1D reads like a named unit, and a cycle that is "once" or
  // unknown leaves the price alone. No language is passed, and the default is Chinese.
  const struct {
    const char* cycle;
    const char* text;
  } cases[] = {
      {"monthly", "¥15/月"},    {"weekly", "¥15/周"},     {"yearly", "¥15/年"},
      {"P3M", "¥15/3 个月"},    {"P28D", "¥15/28 天"},    {"P2W", "¥15/2 周"},
      {"P2Y", "¥15/2 年"},      {"P1D", "¥15/天"},        {"once", "¥15"},
      {"daily", "¥15"},
  };
  for (const auto& c : cases) {
    Subscription s = make_subscription("x");
    s.cycle = c.cycle;
    EXPECT_EQ(reminders::price_per_cycle(s), c.text) << c.cycle;
  }
}

TEST(Notice, TitleAndOneLinePerReminder) {
  auto reminder = [](Subscription s, const dates::Date& today = kMarch10) {
    return *reminders::due(s, today);
  };
  Subscription netflix = record("n", "2026-03-12", 3);
  netflix.name = "Netflix";
  netflix.price = 15.98;
  Subscription cloud = record("c", "2026-03-10", 1);
  cloud.name = "云存储";
  cloud.currency = "$";
  cloud.price = 2;
  Subscription weekly = record("w", "2026-03-11", 7);
  weekly.name = "Weekly";
  Subscription trial = record("t", "2026-03-13", 3);
  trial.name = "Music";
  trial.trial_ends = "2026-03-12";
  trial.cycle = "P3M";
  Subscription notice = record("g", "2026-04-11", 3);
  notice.name = "Gym";
  notice.notice_days = 30;

  using reminders::Language;
  // The title depends on the kinds in the list: a single reminder is named together with its kind,
  // several renewals are counted as renewals, and a mix gets a neutral wording. The body keeps the
  // order of the list. A renewal line has the bare price, a trial line the price per cycle, a
  // cancel-by line none.
  const struct {
    Language language;
    std::vector<reminders::Reminder> due;
    const char* title;
    const char* body;
  } cases[] = {
      {Language::kChinese, {reminder(netflix)}, "Netflix 即将续费", "Netflix ¥15.98 2026-03-12（2 天后）"},
      {Language::kChinese,
       {reminder(cloud), reminder(weekly), reminder(netflix)},
       "3 个订阅即将续费",
       "云存储 $2 2026-03-10（今天）\nWeekly ¥15 2026-03-11（明天）\nNetflix ¥15.98 2026-03-12（2 天后）"},
      {Language::kChinese, {reminder(trial)}, "Music 试用即将结束",
       "Music 试用将于 2026-03-12（2 天后） 结束，之后按 ¥15/3 个月 扣费"},
      {Language::kChinese, {reminder(notice)}, "Gym 取消截止日将至",
       "Gym 需在 2026-03-12（2 天后） 前取消，否则将于 2026-04-11 续费"},
      {Language::kChinese,
       {reminder(netflix), reminder(notice)},
       "2 个订阅需要留意",
       "Netflix ¥15.98 2026-03-12（2 天后）\nGym 需在 2026-03-12（2 天后） 前取消，否则将于 2026-04-11 续费"},

      {Language::kEnglish, {reminder(netflix)}, "Netflix renews soon",
       "Netflix ¥15.98 Mar 12, 2026 (in 2 days)"},
      {Language::kEnglish,
       {reminder(cloud), reminder(weekly), reminder(netflix)},
       "3 subscriptions renew soon",
       "云存储 $2 Mar 10, 2026 (today)\nWeekly ¥15 Mar 11, 2026 (tomorrow)\n"
       "Netflix ¥15.98 Mar 12, 2026 (in 2 days)"},
      {Language::kEnglish, {reminder(trial)}, "Music trial ends soon",
       "Music trial ends Mar 12, 2026 (in 2 days), then ¥15/3 months"},
      {Language::kEnglish, {reminder(notice)}, "Gym cancel-by date is near",
       "Gym: cancel by Mar 12, 2026 (in 2 days), or it renews Apr 11, 2026"},
      {Language::kEnglish,
       {reminder(netflix), reminder(notice)},
       "2 subscriptions need attention",
       "Netflix ¥15.98 Mar 12, 2026 (in 2 days)\n"
       "Gym: cancel by Mar 12, 2026 (in 2 days), or it renews Apr 11, 2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const reminders::Notice n = reminders::notice_for(c.due, kMarch10, c.language);
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.body, c.body);
  }
}

TEST(Notice, DateWithWords) {
  using reminders::Language;
  // Words are added for today, tomorrow and later days, and a date already past stands alone. From
  // 2026-03-10 to 2027-01-05 there are 21 days left in March, 275 from April to December and 5 in
  // January, together 301. English drops the leading zero of the day.
  const struct {
    dates::Date date;
    const char* chinese;
    const char* english;
  } cases[] = {
      {kMarch10, "2026-03-10（今天）", "Mar 10, 2026 (today)"},
      {{2026, 3, 11}, "2026-03-11（明天）", "Mar 11, 2026 (tomorrow)"},
      {{2027, 1, 5}, "2027-01-05（301 天后）", "Jan 5, 2027 (in 301 days)"},
      {{2026, 3, 9}, "2026-03-09", "Mar 9, 2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reminders::date_with_words(c.date, kMarch10, Language::kChinese), c.chinese);
    EXPECT_EQ(reminders::date_with_words(c.date, kMarch10, Language::kEnglish), c.english);
  }
  Subscription s = make_subscription("x");
  for (const auto& [cycle, text] : {std::pair{"monthly", "¥15/month"}, {"P2W", "¥15/2 weeks"},
                                    {"P1D", "¥15/day"}, {"yearly", "¥15/year"}, {"once", "¥15"}}) {
    s.cycle = cycle;
    EXPECT_EQ(reminders::price_per_cycle(s, Language::kEnglish), text) << cycle;
  }
}

// The reminder a check takes for `s` on `today`.
reminders::Reminder reminder(const Subscription& s, const dates::Date& today = kMarch10) {
  // due() must find something, or this dereferences an empty optional: use it only with records
  // within their lead on `today`.
  return *reminders::due(s, today);
}

// Members are destroyed in reverse order, so db_ closes before dir_ goes, and both dir_ and now_
// exist before db_ is opened. The clock reads now_ through `this`, so adding to now_ moves the
// time for db_ at once.
class ReminderStoreTest : public ::testing::Test {
 protected:
  void add(const Subscription& s) { ASSERT_TRUE(db_->create_subscription(s).ok()); }

  std::vector<std::string> due_ids(const dates::Date& today = kMarch10) {
    // Only reads, so asking does not mark anything as announced and can be repeated. The failure
    // is an EXPECT with a check after it, because ASSERT cannot be used in a function that returns
    // a value.
    auto due = db_->unannounced_due_reminders(today);
    EXPECT_TRUE(due.ok()) << due.error().display();
    std::vector<std::string> ids;
    if (due.ok()) {
      for (const auto& r : due.value()) ids.push_back(r.record.id);
    }
    return ids;
  }

  // Announces whatever is due now, as the checker does.
  std::vector<std::string> announce(const dates::Date& today = kMarch10) {
    auto due = db_->unannounced_due_reminders(today);
    EXPECT_TRUE(due.ok());
    if (!due.ok()) return {};
    EXPECT_TRUE(db_->record_announced(due.value()).ok());
    std::vector<std::string> ids;
    for (const auto& r : due.value()) ids.push_back(r.record.id);
    return ids;
  }

  std::vector<std::string> entries() {
    // A lead can be NULL, and in SQL joining NULL to text gives NULL for the whole line, so ifnull
    // puts a dash in its place. Sorting by the joined text puts rows in order of id, not of date.
    return query_column(path(),
                        "SELECT subscription_id || ' ' || billing_date || ' ' || "
                        "ifnull(lead, '-') || ' ' || announced_at FROM announced_reminders "
                        "ORDER BY 1");
  }

  std::string path() const { return dir_.file("quorvel.db"); }

  std::time_t now_ = kNoonMarch10;
  TempDir dir_;
  std::unique_ptr<Database> db_ = testing::open_store(dir_, [this] { return now_; });
};

TEST_F(ReminderStoreTest, EachDateIsAnnouncedOnce) {
  add(record("soon", "2026-03-12", 3));
  add(record("today", "2026-03-10", 0));
  add(record("later", "2026-03-20", 3));
  add(record("paused", "2026-03-11", 3, "paused"));
  add(record("overdue", "2026-03-01", 3));
  add(record("bad", "2026-02-30", 3));

  // The store lists the nearest deadline first, so "today" precedes "soon" though it was added
  // later. Of the others, one is too far ahead, one paused, one past and one has a date that does
  // not exist.
  EXPECT_EQ(due_ids(), (std::vector<std::string>{"today", "soon"}));
  EXPECT_EQ(announce(), (std::vector<std::string>{"today", "soon"}));
  EXPECT_EQ(entries(), (std::vector<std::string>{"soon 2026-03-12 3 2026-03-10T12:00:00.000Z",
                                                  "today 2026-03-10 0 2026-03-10T12:00:00.000Z"}));
  EXPECT_TRUE(due_ids().empty());
  // Announcing the same list again adds nothing.
  ASSERT_TRUE(db_->record_announced({reminder(record("soon", "2026-03-12", 3))}).ok());
  EXPECT_EQ(entries().size(), 2u);

  // Days later "later" comes into its lead; the others stay announced.
  now_ += 7 * kDay;
  EXPECT_EQ(announce({2026, 3, 17}), std::vector<std::string>{"later"});
  // Entries for dates that have passed are dropped with the next record.
  EXPECT_EQ(entries(), std::vector<std::string>{"later 2026-03-20 3 2026-03-17T12:00:00.000Z"});
}

TEST_F(ReminderStoreTest, ANewDateIsAnnouncedAgain) {
  add(record("a", "2026-03-12", 3));
  ASSERT_EQ(announce(), std::vector<std::string>{"a"});

  // Renewed to a date still within the lead (a weekly record, say), or edited.
  Subscription moved = record("a", "2026-03-11", 3);
  ASSERT_TRUE(db_->update_subscription(moved).ok());
  EXPECT_EQ(announce(), std::vector<std::string>{"a"});
  // Edited back: that date was announced already.
  ASSERT_TRUE(db_->update_subscription(record("a", "2026-03-12", 3)).ok());
  EXPECT_TRUE(due_ids().empty());
}

// Each lead of a deadline is announced once, on its day or, when the checks
// missed its day, not at all: the nearest lead come speaks for it.
TEST_F(ReminderStoreTest, EachLeadIsAnnouncedOnce) {
  add(record("daily", "2026-03-17", 3));
  add(record("missed", "2026-03-17", 3));
  // With remind_days 3 the leads are 7, 3 and 1, and for a deadline on the 17th they come on the
  // 10th, 14th and 16th. Days between bring nothing new, as the nearest lead come has been
  // announced already.
  exec_sql(path(), "UPDATE subscriptions SET extra_reminders = '7,1'");

  // A check every day for "daily"; "missed" is only seen from the 15th on.
  std::vector<std::string> announced;
  for (unsigned day = 10; day <= 18; ++day) {
    const dates::Date today{2026, 3, day};
    now_ = kNoonMarch10 + (day - 10) * kDay;
    auto due = db_->unannounced_due_reminders(today);
    ASSERT_TRUE(due.ok());
    std::vector<reminders::Reminder> taken;
    for (const auto& r : due.value()) {
      // Left out of `taken`, it is not recorded, so the store goes on offering it. On the 15th,
      // two days ahead, the nearest lead come is 3; the 7 that was missed is not caught up.
      if (r.record.id == "missed" && day < 15) continue;
      announced.push_back(std::to_string(day) + " " + r.record.id + " " + std::to_string(r.lead));
      taken.push_back(r);
    }
    ASSERT_TRUE(db_->record_announced(taken).ok());
  }
  EXPECT_EQ(announced, (std::vector<std::string>{"10 daily 7", "14 daily 3", "15 missed 3",
                                                 "16 daily 1", "16 missed 1"}));
}

// A trial's end and a cancel-by date are deadlines of their own, read from
// the store's columns; values other programs wrote that cannot be read are
// taken as unset, and the record is still reminded of its renewal.
TEST_F(ReminderStoreTest, DeadlinesFromTheStore) {
  add(record("trial", "2026-03-13", 3));
  add(record("notice", "2026-04-11", 3));
  add(record("leads", "2026-03-16", 3));
  add(record("trial-bad", "2026-03-11", 3));
  add(record("notice-bad", "2026-03-11", 3));
  add(record("leads-bad", "2026-03-16", 3));
  add(record("ended-trial", "2026-03-11", 3));
  // Written straight into the columns, past the Database methods. "leads-bad" is absent from the
  // result because one unreadable part makes the whole list unset: the 7 in '7,x' is not used, and
  // with the lead of 3 a date six days off is not yet due.
  exec_sql(path(),
           "UPDATE subscriptions SET trial_ends = '2026-03-12' WHERE id = 'trial';"
           "UPDATE subscriptions SET notice_days = 30 WHERE id = 'notice';"
           "UPDATE subscriptions SET extra_reminders = '30,7,1' WHERE id = 'leads';"
           "UPDATE subscriptions SET trial_ends = '2026-3-12' WHERE id = 'trial-bad';"
           "UPDATE subscriptions SET notice_days = 400 WHERE id = 'notice-bad';"
           "UPDATE subscriptions SET extra_reminders = '7,x' WHERE id = 'leads-bad';"
           "UPDATE subscriptions SET trial_ends = '2026-03-09' WHERE id = 'ended-trial'");
  auto due = db_->unannounced_due_reminders(kMarch10);
  ASSERT_TRUE(due.ok());
  std::vector<std::string> found;
  for (const auto& r : due.value()) found.push_back(r.record.id + " " + describe(r));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"ended-trial renewal 2026-03-11 lead 3",
                                             "leads renewal 2026-03-16 lead 7",
                                             "notice cancel 2026-03-12 lead 3",
                                             "notice-bad renewal 2026-03-11 lead 3",
                                             "trial trial 2026-03-12 lead 3",
                                             "trial-bad renewal 2026-03-11 lead 3"}));
  ASSERT_TRUE(db_->record_announced(due.value()).ok());
  EXPECT_TRUE(due_ids().empty());
  // The trial's end and the cancel-by date are the entries' dates.
  EXPECT_EQ(query_column(path(), "SELECT billing_date FROM announced_reminders WHERE "
                                 "subscription_id IN ('trial', 'notice') ORDER BY 1"),
            (std::vector<std::string>{"2026-03-12", "2026-03-12"}));
}

// A file the previous version wrote: no contract columns, and entries without
// a lead. Opening it adds the columns; what it announced is not announced
// again, while a nearer lead added since still is.
TEST_F(ReminderStoreTest, WhatThePreviousVersionAnnouncedStaysAnnounced) {
  add(record("a", "2026-03-12", 3));
  add(record("b", "2026-03-12", 3));
  // Closed before the tables are altered from outside, so that the opening below is what finds the
  // old layout and adds the columns.
  db_.reset();
  exec_sql(path(),
           "ALTER TABLE announced_reminders DROP COLUMN lead;"
           "ALTER TABLE subscriptions DROP COLUMN trial_ends;"
           "ALTER TABLE subscriptions DROP COLUMN notice_days;"
           "ALTER TABLE subscriptions DROP COLUMN extra_reminders;"
           "PRAGMA user_version = 0;"
           "INSERT INTO announced_reminders VALUES ('a', '2026-03-12', '2026-03-09T12:00:00.000Z'),"
           "('b', '2026-03-12', '2026-03-09T12:00:00.000Z')");
  db_ = testing::open_store(dir_, [this] { return now_; });
  EXPECT_TRUE(due_ids().empty());
  // Now "b" has leads 3 and 1. On the 10th the lead come is still 3, which the entry without a
  // lead covers; on the 11th, one day ahead, the lead of 1 comes and is announced.
  exec_sql(path(), "UPDATE subscriptions SET extra_reminders = '1' WHERE id = 'b'");
  EXPECT_TRUE(due_ids().empty());
  EXPECT_EQ(due_ids({2026, 3, 11}), std::vector<std::string>{"b"});
  now_ += kDay;
  EXPECT_EQ(announce({2026, 3, 11}), std::vector<std::string>{"b"});
  // The entry for "b" now has its new lead and time and was not joined by a second one: a record
  // and date have one row. The one for "a" keeps its empty lead, shown as a dash.
  EXPECT_EQ(entries(), (std::vector<std::string>{"a 2026-03-12 - 2026-03-09T12:00:00.000Z",
                                                  "b 2026-03-12 1 2026-03-11T12:00:00.000Z"}));
}

// Two checkers on one file: what one claims the other does not get until it
// is given back; once recorded it is nobody's; a claim whose checker ended
// before recording or giving it back lapses after the lease, and so does one
// stamped ahead of a clock set back.
TEST_F(ReminderStoreTest, ADueReminderIsClaimedByOneCheckerAtATime) {
  add(record("a", "2026-03-12", 3));
  add(record("b", "2026-03-11", 3));
  std::unique_ptr<Database> other = testing::open_store(dir_, [this] { return now_; });
  auto claim = [](Database& db) {
    auto claimed = db.claim_due_reminders(kMarch10);
    EXPECT_TRUE(claimed.ok()) << claimed.error().display();
    std::vector<std::string> ids;
    if (claimed.ok()) {
      for (const auto& r : claimed.value()) ids.push_back(r.record.id);
    }
    return ids;
  };
  const std::vector<std::string> none;
  const std::vector<std::string> b{"b"};

  EXPECT_EQ(claim(*db_), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(claim(*other), none);
  EXPECT_EQ(due_ids(), (std::vector<std::string>{"b", "a"})) << "a claim is no announcement";
  // "a" was sent and is recorded, "b" could not be sent and is given back.
  ASSERT_TRUE(db_->record_announced({reminder(record("a", "2026-03-12", 3))}).ok());
  ASSERT_TRUE(db_->release_reminders({reminder(record("b", "2026-03-11", 3))}).ok());
  // Both ways of ending a claim remove its row: recording did it for "a", giving back for "b".
  EXPECT_EQ(query_column(path(), "SELECT subscription_id FROM reminder_claims"), none);
  EXPECT_EQ(claim(*other), b);
  EXPECT_EQ(claim(*db_), none);

  // The other checker ended holding "b".
  const std::time_t lease = std::chrono::seconds(Database::kReminderClaimLease).count();
  now_ += lease;
  EXPECT_EQ(claim(*db_), none);
  now_ += 1;
  EXPECT_EQ(claim(*db_), b);
  now_ -= lease;
  EXPECT_EQ(claim(*other), none);
  now_ -= 1;
  EXPECT_EQ(claim(*other), b);
  EXPECT_EQ(due_ids(), b);
}

// A check (the checker's, the window's) claims on the store's own today, and
// settles: a notice sent is recorded, one that could not be sent is given back
// to the next check. With the switch off nothing is claimed.
TEST_F(ReminderStoreTest, ACheckClaimsOnTheStoresTodayAndSettles) {
  add(record("a", "2026-03-12", 3));
  std::unique_ptr<Database> other = testing::open_store(dir_, [this] { return now_; });
  auto claim = [](Database& db) {
    auto claimed = reminders::claim_due(db);
    EXPECT_TRUE(claimed.ok()) << claimed.error();
    return claimed.ok() ? std::move(claimed).value() : reminders::Claim();
  };

  const reminders::Claim first = claim(*db_);
  ASSERT_FALSE(first.empty()) << "due on the clock's 2026-03-10";
  EXPECT_EQ(first.notice(reminders::Language::kChinese).title, "Service a 即将续费");
  EXPECT_TRUE(claim(*other).empty()) << "claimed by the first check";
  // Settling as not sent releases the claim and writes no entry, so the reminder is due again and
  // the other Database can claim it next.
  ASSERT_TRUE(first.settle(*db_, /*sent=*/false).ok());
  EXPECT_EQ(due_ids(), std::vector<std::string>{"a"});

  const reminders::Claim second = claim(*other);
  ASSERT_FALSE(second.empty()) << "given back to the next check";
  ASSERT_TRUE(second.settle(*other, /*sent=*/true).ok());
  EXPECT_TRUE(due_ids().empty());
  EXPECT_TRUE(claim(*db_).empty());

  // A reminder that is due has to exist, or the empty claim with the switch off would prove
  // nothing.
  add(record("b", "2026-03-11", 3));
  ASSERT_TRUE(db_->save_reminder_notifications("off").ok());
  EXPECT_TRUE(claim(*db_).empty());
  EXPECT_TRUE(query_column(path(), "SELECT * FROM reminder_claims").empty());

  ASSERT_TRUE(db_->save_reminder_notifications("on").ok());
  // The largest 64-bit time lies so many years ahead that the year does not fit a broken-down
  // time's int, so no local date can be made of it. The check must then report that and not claim
  // on a made-up day.
  now_ = std::numeric_limits<std::time_t>::max();
  auto no_today = reminders::claim_due(*db_);
  ASSERT_FALSE(no_today.ok());
  EXPECT_EQ(no_today.error(), "无法确定今天的日期");
}

TEST_F(ReminderStoreTest, DeleteAndWipeDropEntries) {
  add(record("a", "2026-03-12", 3));
  add(record("b", "2026-03-11", 3));
  ASSERT_EQ(announce().size(), 2u);
  add(record("c", "2026-03-11", 3));
  ASSERT_EQ(db_->claim_due_reminders(kMarch10).value().size(), 1u);

  ASSERT_TRUE(db_->delete_subscription("a").ok());
  EXPECT_EQ(query_column(path(), "SELECT subscription_id FROM announced_reminders"),
            std::vector<std::string>{"b"});
  // Deleting an unknown id still succeeds and changes nothing.
  ASSERT_TRUE(db_->delete_subscription("nobody").ok());
  EXPECT_EQ(entries().size(), 1u);

  ASSERT_TRUE(db_->wipe_all_data().ok());
  EXPECT_TRUE(entries().empty());
  EXPECT_TRUE(query_column(path(), "SELECT * FROM reminder_claims").empty());
}

TEST_F(ReminderStoreTest, AReplacingImportKeepsEntriesOnlyForRecordsItBringsBack) {
  add(record("a", "2026-03-12", 3));
  add(record("b", "2026-03-11", 3));
  ASSERT_EQ(announce().size(), 2u);

  // A merge deletes nothing; a replace brings back only "b".
  ASSERT_TRUE(db_->import_subscriptions({record("c", "2026-03-12", 3)}, ImportMode::kMerge).ok());
  EXPECT_EQ(entries().size(), 2u);
  // "a" and "c" are gone after this. The entry of "b" survives although its record was replaced;
  // otherwise importing a backup would announce the same date a second time.
  ASSERT_TRUE(db_->import_subscriptions({record("b", "2026-03-11", 3)}, ImportMode::kReplace).ok());
  EXPECT_EQ(query_column(path(), "SELECT subscription_id FROM announced_reminders"),
            std::vector<std::string>{"b"});
  EXPECT_TRUE(due_ids().empty());
}

TEST_F(ReminderStoreTest, ARecordDeletedMeanwhileGetsNoEntry) {
  add(record("a", "2026-03-12", 3));
  auto due = db_->unannounced_due_reminders(kMarch10);
  ASSERT_TRUE(due.ok());
  ASSERT_TRUE(db_->delete_subscription("a").ok());
  // The list is older than the deletion, as when a record is deleted while its notice is being
  // sent. Recording still succeeds but leaves out the missing record, so no entry stays behind for
  // an id that does not exist.
  ASSERT_TRUE(db_->record_announced(due.value()).ok());
  EXPECT_TRUE(entries().empty());
}

TEST_F(ReminderStoreTest, RowsOfOtherProgramsAreReadOrSkipped) {
  // Another program's rows: a date with a time, text in remind_days, a price
  // in a text column; readable rows around them are still found.
  add(record("good", "2026-03-11", 3));
  // SQLite keeps text in a numeric column when it cannot be read as a number, so such rows can
  // exist. Each of the three is left out for its one unreadable value, without failing the whole
  // list.
  exec_sql(path(),
           "INSERT INTO subscriptions (id, name, next_billing_date, remind_days, created_at, "
           "updated_at) VALUES ('timed', 'T', '2026-03-11T00:00', 3, 'c', 'u'), "
           "('textlead', 'L', '2026-03-11', 'three', 'c', 'u'), "
           "('textprice', 'N', '2026-03-11', 3, 'c', 'u');"
           "UPDATE subscriptions SET price = 'free' WHERE id = 'textprice'");
  EXPECT_EQ(due_ids(), std::vector<std::string>{"good"});
}

// The checker and the window hold the same file: a write the other holds open
// is waited for (the busy timeout), and both writes land.
TEST_F(ReminderStoreTest, WaitsForAnotherProgramsWrite) {
  add(record("a", "2026-03-12", 3));
  auto due = db_->unannounced_due_reminders(kMarch10);
  ASSERT_TRUE(due.ok());

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once and the open transaction keeps it, so
  // record_announced() below cannot write until the COMMIT, some 300 ms later.
  ASSERT_EQ(sqlite3_exec(other,
                         "BEGIN IMMEDIATE; UPDATE subscriptions SET notes = 'edited' "
                         "WHERE id = 'a';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  // The result is kept and checked after the join: an assertion that returned early would destroy
  // a thread still joinable, which ends the process. The connection is closed after the join too,
  // as the thread uses it to commit.
  Status recorded = db_->record_announced(due.value());
  release.join();
  sqlite3_close(other);

  ASSERT_TRUE(recorded.ok()) << recorded.error().display();
  EXPECT_EQ(entries().size(), 1u);
  EXPECT_EQ(query_column(path(), "SELECT notes FROM subscriptions"),
            std::vector<std::string>{"edited"});
}

TEST_F(ReminderStoreTest, TheSwitch) {
  EXPECT_EQ(db_->reminder_notifications(), "on");
  ASSERT_TRUE(db_->save_reminder_notifications("off").ok());
  EXPECT_EQ(db_->reminder_notifications(), "off");
  EXPECT_EQ(query_column(path(), "SELECT value FROM settings WHERE key = 'reminder_notifications'"),
            std::vector<std::string>{"off"});
  // The other settings are untouched by it, and it by them.
  EXPECT_EQ(db_->get_settings(), (AppSettings{5, "¥", 3}));
  ASSERT_TRUE(db_->save_settings({9, "$", 4}).ok());
  EXPECT_EQ(db_->reminder_notifications(), "off");

  EXPECT_FALSE(db_->save_reminder_notifications("OFF").ok());
  EXPECT_EQ(db_->reminder_notifications(), "off");

  // Values some other program might have stored. None is the exact text the switch knows, so each
  // reads as on, the blob and the number included: an unreadable setting does not silence
  // reminders.
  for (const char* stored : {"'OFF'", "'no'", "X'6f6666'", "0"}) {
    SCOPED_TRACE(stored);
    exec_sql(path(), std::string("DELETE FROM settings WHERE key = 'reminder_notifications';") +
                         "INSERT INTO settings VALUES ('reminder_notifications', " + stored + ")");
    EXPECT_EQ(db_->reminder_notifications(), "on");
  }
}

TEST(ReminderCommands, ThroughDispatch) {
  TempDir dir;
  AppState state(testing::open_store(dir));
  auto call = [&](std::string_view command, std::string_view args = "{}") {
    return dispatch(state, command, args);
  };
  EXPECT_EQ(call("get_reminder_notifications"), (Reply{false, "应用已锁定"}));
  EXPECT_EQ(call("save_reminder_notifications", R"({"value":"off"})"), (Reply{false, "应用已锁定"}));

  // Gives the state a key directly, without setting up a password; from here on the commands are
  // no longer answered as locked.
  state.set_data_key(crypto::Key{});
  EXPECT_EQ(call("get_reminder_notifications"), (Reply{true, R"("on")"}));
  EXPECT_EQ(call("save_reminder_notifications", R"({"value":"off"})"), (Reply{true, "null"}));
  EXPECT_EQ(call("get_reminder_notifications"), (Reply{true, R"("off")"}));
  EXPECT_EQ(call("get_settings"),
            (Reply{true, R"({"auto_lock_minutes":5,"default_currency":"¥","remind_days":3})"}));

  // Three failures with separate texts: a string that is neither value, a value of another type,
  // and a missing key. The texts are compared whole, and none of the three may change the stored
  // "off".
  const struct {
    const char* args;
    const char* text;
  } refused[] = {
      {R"({"value":"yes"})",
       "invalid args `value` for command `save_reminder_notifications`: unknown variant `yes`, "
       "expected `on` or `off`"},
      {R"({"value":true})",
       "invalid args `value` for command `save_reminder_notifications`: invalid type: boolean "
       "`true`, expected `on` or `off`"},
      {"{}",
       "invalid args `value` for command `save_reminder_notifications`: command "
       "save_reminder_notifications missing required key value"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(call("save_reminder_notifications", r.args), (Reply{false, r.text}));
  }
  EXPECT_EQ(call("get_reminder_notifications"), (Reply{true, R"("off")"}));
}

}  // namespace
}  // namespace quillory
