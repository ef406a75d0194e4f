// The ledger's weight on the commands that do not read it, and renewing a
// record years overdue.
//
// 1. get_all_subscriptions, get_dashboard, get_spending and export_data, each
//    through dispatch, on 10,000 records that each have ten years of monthly
//    payments (1.2 M rows in `payments`) and one price change, beside the same
//    10,000 records with no payment and no price change (goal <= 1.05: the
//    ledger must not slow them). Both stores are in one process; each round
//    times the two one after the other, the first of the pair taking turns,
//    and the ratio is that of the two medians of CPU time per call. The answers of
//    the two stores must be the same text, or the benchmark stops.
// 2. renew_subscription of a record ten years overdue, monthly and daily
//    (P1D), without and with a price change in the middle of the ten years,
//    each beside renewing the same record one cycle overdue, alternately, in
//    the store with the ledger. The record is written back and its payments
//    removed, with bare SQL, before each renewal.
//
//   build/bench/quillory_bench_ledger [ROUNDS]   (default 20; an odd count is raised by one)

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "quillory/commands.h"
#include "quillory/crypto.h"
#include "quillory/db.h"

namespace {

using quillory::AppState;
using quillory::Database;
using quillory::bench::die;
using quillory::bench::median;

constexpr int kRecords = 10'000;
constexpr int kYears = 10;
// 2026-03-10 12:00:00 UTC, inside the dates fill() spreads over 2026.
constexpr std::time_t kNow = 1773144000;
constexpr char kStamp[] = "2026-03-10T12:00:00.000Z";
// The middle of the ledger's ten years: the price change of every record.
constexpr char kChangedFrom[] = "2021-01-01";
// A batch of calls lasts at least this long, so a measurement is not one
// short call's noise.
constexpr double kBatchMillis = 50;

std::filesystem::path& work_dir() {
  static std::filesystem::path dir = quillory::bench::make_temp_dir();
  return dir;
}

sqlite3* open_bare(const std::string& path) {
  sqlite3* conn = nullptr;
  if (sqlite3_open(path.c_str(), &conn) != SQLITE_OK) die("cannot open " + path);
  sqlite3_busy_timeout(conn, 5000);
  return conn;
}

void exec(sqlite3* conn, const char* sql) {
  if (sqlite3_exec(conn, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(conn));
}

sqlite3_stmt* prepare(sqlite3* conn, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(conn));
  return stmt;
}

void step_done(sqlite3* conn, sqlite3_stmt* stmt) {
  if (sqlite3_step(stmt) != SQLITE_DONE) die(sqlite3_errmsg(conn));
  sqlite3_reset(stmt);
}

long long count(sqlite3* conn, const char* sql) {
  sqlite3_stmt* stmt = prepare(conn, sql);
  long long n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  return n;
}

// Gives every record of the file ten years of monthly bills paid, up to the
// month before 2026, on its billing day (the 28th at most), and one price
// change from kChangedFrom: the bills before it paid at four fifths of the
// price. One transaction of prepared statements, in id order.
void add_ledger(const std::string& path) {
  sqlite3* conn = open_bare(path);
  exec(conn, "PRAGMA cache_size = -262144");
  exec(conn, "BEGIN");
  sqlite3_stmt* records = prepare(
      conn, "SELECT id, price, currency, cycle, next_billing_date FROM subscriptions ORDER BY id");
  sqlite3_stmt* pay = prepare(conn,
                              "INSERT INTO payments (subscription_id, due_date, paid_on, amount, "
                              "currency, status, note, created_at, updated_at) "
                              "VALUES (?1, ?2, ?2, ?3, ?4, 'paid', '', ?5, ?5)");
  sqlite3_stmt* change = prepare(conn,
                                 "INSERT INTO price_changes (subscription_id, effective_from, "
                                 "price, currency, cycle, before_price, before_currency, "
                                 "before_cycle) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?4, ?5)");
  while (sqlite3_step(records) == SQLITE_ROW) {
    const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(records, 0));
    const double price = sqlite3_column_double(records, 1);
    const double before = std::round(price * 80) / 100;
    const auto* currency = reinterpret_cast<const char*>(sqlite3_column_text(records, 2));
    const auto* cycle = reinterpret_cast<const char*>(sqlite3_column_text(records, 3));
    const int day = std::min(28, std::atoi(reinterpret_cast<const char*>(
                                               sqlite3_column_text(records, 4)) + 8));
    sqlite3_bind_text(change, 1, id, -1, SQLITE_STATIC);
    sqlite3_bind_text(change, 2, kChangedFrom, -1, SQLITE_STATIC);
    sqlite3_bind_double(change, 3, price);
    sqlite3_bind_text(change, 4, currency, -1, SQLITE_STATIC);
    sqlite3_bind_text(change, 5, cycle, -1, SQLITE_STATIC);
    sqlite3_bind_double(change, 6, before);
    step_done(conn, change);
    for (int year = 2026 - kYears; year < 2026; ++year) {
      for (int month = 1; month <= 12; ++month) {
        char due[24];
        std::snprintf(due, sizeof due, "%04d-%02d-%02d", year, month, day);
        sqlite3_bind_text(pay, 1, id, -1, SQLITE_STATIC);
        sqlite3_bind_text(pay, 2, due, -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(pay, 3, std::string(due) < kChangedFrom ? before : price);
        sqlite3_bind_text(pay, 4, currency, -1, SQLITE_STATIC);
        sqlite3_bind_text(pay, 5, kStamp, -1, SQLITE_STATIC);
        step_done(conn, pay);
      }
    }
  }
  sqlite3_finalize(records);
  sqlite3_finalize(pay);
  sqlite3_finalize(change);
  exec(conn, "COMMIT");
  if (count(conn, "SELECT COUNT(*) FROM payments") != 12LL * kYears * kRecords ||
      count(conn, "SELECT COUNT(*) FROM price_changes") != kRecords) {
    die("the ledger was not written whole");
  }
  sqlite3_close(conn);
}

// An unlocked state on a store of kRecords records, with the ledger or
// without.
std::unique_ptr<AppState> make_store(bool ledger) {
  const std::string path = (work_dir() / (ledger ? "ledger.db" : "plain.db")).string();
  auto opened = Database::open(path, [] { return kNow; });
  if (!opened.ok()) die(opened.error());
  quillory::bench::fill(path, kRecords);
  if (ledger) add_ledger(path);
  // Both read from the file, as a store some days old does, not from the log.
  sqlite3* conn = open_bare(path);
  exec(conn, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(conn);
  auto state = std::make_unique<AppState>(std::move(opened).value());
  // Any held key unlocks: these commands never read it.
  state->set_data_key(quillory::crypto::Key{});
  return state;
}

double thread_cpu_millis() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double wall_millis() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The CPU and wall-clock times of one measurement, in ms.
struct Times {
  std::vector<double> cpu, wall;

  void add(double c, double w) { cpu.push_back(c), wall.push_back(w); }
};

std::string call(AppState& state, const char* command, const std::string& args) {
  auto reply = quillory::dispatch(state, command, args);
  if (!reply.ok) die(std::string(command) + ": " + reply.body);
  return std::move(reply.body);
}

// --- 1. the commands that do not read the ledger ------------------------------

struct Command {
  const char* name;
  const char* label;
  Times plain = {}, ledger = {};
  int batch = 1;
};

// Each batch follows one call of the same command on the same store, untimed:
// the call before leaves the allocator's memory as a repeated call finds it
// (after another command's large answer, the first call pays for fresh pages).
void time_batch(AppState& state, Command& c, Times& into) {
  call(state, c.name, "{}");
  const double cpu = thread_cpu_millis(), wall = wall_millis();
  for (int i = 0; i < c.batch; ++i) {
    std::string body = call(state, c.name, "{}");
    benchmark::DoNotOptimize(body);
  }
  into.add((thread_cpu_millis() - cpu) / c.batch, (wall_millis() - wall) / c.batch);
}

// --- 2. renewing --------------------------------------------------------------

struct Renewal {
  const char* label;
  const char* id;
  const char* cycle;
  const char* far;   // ten years overdue
  const char* near;  // one cycle overdue
  const char* changed_from;  // the price change in the middle, or null
  long long far_bills = 0, near_bills = 0;
  Times far_times = {}, near_times = {};
};

constexpr double kRenewedPrice = 30, kEarlierPrice = 25;

void add_record(AppState& state, const Renewal& r) {
  quillory::Subscription s{.id = r.id,
                           .name = std::string("Renewal ") + r.label,
                           .category = "其他",
                           .price = kRenewedPrice,
                           .cycle = r.cycle,
                           .currency = "¥",
                           .next_billing_date = r.far,
                           .remind_days = 3,
                           .status = "active",
                           .notes = "",
                           .created_at = "2016-01-01T08:00:00.000Z",
                           .updated_at = "2016-01-01T08:00:00.000Z"};
  if (!state.database().create_subscription(s).ok()) die("cannot add the record to renew");
}

// The record back to `date`, as before renewing, and without payments; the
// time from renewing is returned.
class RenewalReset {
 public:
  explicit RenewalReset(const std::string& path) : conn_(open_bare(path)) {
    back_ = prepare(conn_,
                    "UPDATE subscriptions SET next_billing_date = ?2, billing_day = NULL, "
                    "updated_at = '2016-01-01T08:00:00.000Z' WHERE id = ?1");
    forget_ = prepare(conn_, "DELETE FROM payments WHERE subscription_id = ?1");
    paid_ = prepare(conn_, "SELECT COUNT(*) FROM payments WHERE subscription_id = ?1");
  }
  ~RenewalReset() {
    sqlite3_finalize(back_);
    sqlite3_finalize(forget_);
    sqlite3_finalize(paid_);
    sqlite3_close(conn_);
  }

  void reset(const char* id, const char* date) {
    exec(conn_, "BEGIN");
    sqlite3_bind_text(back_, 1, id, -1, SQLITE_STATIC);
    sqlite3_bind_text(back_, 2, date, -1, SQLITE_STATIC);
    step_done(conn_, back_);
    sqlite3_bind_text(forget_, 1, id, -1, SQLITE_STATIC);
    step_done(conn_, forget_);
    exec(conn_, "COMMIT");
  }

  long long paid(const char* id) {
    sqlite3_bind_text(paid_, 1, id, -1, SQLITE_STATIC);
    long long n = sqlite3_step(paid_) == SQLITE_ROW ? sqlite3_column_int64(paid_, 0) : -1;
    sqlite3_reset(paid_);
    return n;
  }

  void add_change(const char* id, const char* from) {
    sqlite3_stmt* stmt = prepare(conn_,
                                 "INSERT INTO price_changes (subscription_id, effective_from, "
                                 "price, currency, cycle, before_price, before_currency, "
                                 "before_cycle) SELECT id, ?2, price, currency, cycle, ?3, "
                                 "currency, cycle FROM subscriptions WHERE id = ?1");
    sqlite3_bind_text(stmt, 1, id, -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, from, -1, SQLITE_STATIC);
    sqlite3_bind_double(stmt, 3, kEarlierPrice);
    step_done(conn_, stmt);
    sqlite3_finalize(stmt);
  }

 private:
  sqlite3* conn_;
  sqlite3_stmt* back_ = nullptr;
  sqlite3_stmt* forget_ = nullptr;
  sqlite3_stmt* paid_ = nullptr;
};

// Renews the record from `date` once; the bills it paid.
long long renew_once(AppState& state, RenewalReset& reset, const Renewal& r, const char* date,
                     Times* into) {
  reset.reset(r.id, date);
  const std::string args = std::string("{\"id\":\"") + r.id + "\"}";
  const double cpu = thread_cpu_millis(), wall = wall_millis();
  std::string body = call(state, "renew_subscription", args);
  const double cpu_took = thread_cpu_millis() - cpu, wall_took = wall_millis() - wall;
  benchmark::DoNotOptimize(body);
  if (into != nullptr) into->add(cpu_took, wall_took);
  return reset.paid(r.id);
}

}  // namespace

int main(int argc, char** argv) {
  // The months and the renewal window are local; fix the zone so runs compare.
  setenv("TZ", "UTC", 1);
  tzset();
  // Even, so each store goes first in as many rounds as the other.
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  if (rounds < 1) die("usage: quillory_bench_ledger [ROUNDS]");
  rounds += rounds % 2;

  const double built = wall_millis();
  auto plain = make_store(false);
  auto ledger = make_store(true);
  std::printf("fixtures: %d records each, %d payments and %d price changes in one, %.1f s\n",
              kRecords, 12 * kYears * kRecords, kRecords, (wall_millis() - built) / 1e3);

  Command commands[] = {{"get_all_subscriptions", "list (get_all_subscriptions)"},
                        {"get_dashboard", "dashboard (get_dashboard)"},
                        {"get_spending", "spending (get_spending)"},
                        {"export_data", "export (export_data)"}};
  // The ledger must change nothing in the answers; each call also warms its
  // store. The batch is sized on the store without the ledger.
  for (Command& c : commands) {
    if (call(*plain, c.name, "{}") != call(*ledger, c.name, "{}")) {
      die(std::string(c.name) + " answers differently with the ledger");
    }
    const double start = wall_millis();
    call(*plain, c.name, "{}");
    c.batch = std::max(1, static_cast<int>(std::ceil(kBatchMillis / (wall_millis() - start))));
  }
  for (int round = 0; round < rounds; ++round) {
    for (Command& c : commands) {
      if (round % 2 == 0) {
        time_batch(*plain, c, c.plain);
        time_batch(*ledger, c, c.ledger);
      } else {
        time_batch(*ledger, c, c.ledger);
        time_batch(*plain, c, c.plain);
      }
    }
  }

  std::printf("\n%d rounds, median ms per call (CPU; wall in brackets)\n", rounds);
  std::printf("%-30s %6s %18s %18s %8s %6s\n", "command", "batch", "plain", "with ledger", "ratio",
              "goal");
  for (Command& c : commands) {
    const double ratio = median(c.ledger.cpu) / median(c.plain.cpu);
    std::printf("%-30s %6d %8.2f (%7.2f) %8.2f (%7.2f) %7.3fx %6s\n", c.label, c.batch,
                median(c.plain.cpu), median(c.plain.wall), median(c.ledger.cpu),
                median(c.ledger.wall), ratio, "1.05x");
    quillory::bench::summary_row(std::string(c.label) + ", 10000 records, 1.2 M payments", ratio,
                                 "the same records without payments", "<= 1.05");
  }

  // Ten years back from kNow, and one cycle.
  Renewal renewals[] = {
      {"monthly", "renew-monthly", "monthly", "2016-03-15", "2026-02-15", nullptr},
      {"daily", "renew-daily", "P1D", "2016-03-10", "2026-03-09", nullptr},
      {"monthly, price changed", "renew-monthly-changed", "monthly", "2016-03-15", "2026-02-15",
       "2021-03-15"},
      {"daily, price changed", "renew-daily-changed", "P1D", "2016-03-10", "2026-03-09",
       "2021-03-10"},
  };
  RenewalReset reset((work_dir() / "ledger.db").string());
  for (Renewal& r : renewals) {
    add_record(*ledger, r);
    if (r.changed_from != nullptr) reset.add_change(r.id, r.changed_from);
    r.far_bills = renew_once(*ledger, reset, r, r.far, nullptr);
    r.near_bills = renew_once(*ledger, reset, r, r.near, nullptr);
  }
  for (int round = 0; round < rounds; ++round) {
    for (Renewal& r : renewals) {
      if (round % 2 == 0) {
        renew_once(*ledger, reset, r, r.far, &r.far_times);
        renew_once(*ledger, reset, r, r.near, &r.near_times);
      } else {
        renew_once(*ledger, reset, r, r.near, &r.near_times);
        renew_once(*ledger, reset, r, r.far, &r.far_times);
      }
    }
  }

  std::printf("\nrenew_subscription in the store with the ledger, %d rounds, median ms "
              "(CPU; wall in brackets)\n",
              rounds);
  std::printf("%-24s %6s %18s %6s %18s %10s %10s\n", "record", "bills", "ten years overdue",
              "bills", "one cycle overdue", "ratio CPU", "ratio wall");
  for (Renewal& r : renewals) {
    const double far = median(r.far_times.cpu), near = median(r.near_times.cpu);
    const double far_wall = median(r.far_times.wall), near_wall = median(r.near_times.wall);
    std::printf("%-24s %6lld %8.2f (%7.2f) %6lld %8.2f (%7.2f) %9.2fx %9.2fx\n", r.label,
                r.far_bills, far, far_wall, r.near_bills, near, near_wall, far / near,
                far_wall / near_wall);
    char measure[160];
    std::snprintf(measure, sizeof measure,
                  "renew_subscription, %s, ten years overdue (%lld bills), %.1f ms", r.label,
                  r.far_bills, far_wall);
    quillory::bench::summary_row(measure, far_wall / near_wall, "one cycle overdue", "");
  }

  plain.reset();
  ledger.reset();
  std::error_code ec;
  std::filesystem::remove_all(work_dir(), ec);
  return 0;
}
