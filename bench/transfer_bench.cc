// The import, the CSV export and the change of master password, each beside
// its baseline in the same run:
//   - import_data of 100,000 records (the JSON export's text, replace) beside
//     deleting and inserting the same rows with bare SQLite prepared
//     statements in one transaction (goal <= 2);
//   - export_csv of 100,000 records beside export_data (goal <= 1);
//   - change_master_password beside two raw Argon2id run one after the other
//     (goal <= 0.6).
// Wall-clock times: the import's sync and the password's threads count.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "quillory/commands.h"
#include "quillory/transfer.h"

namespace {

using quillory::AppState;
using quillory::Database;
using quillory::Subscription;

// Measures moving whole data sets in and out of a store, and changing its password, as ratios to
// simpler work. The import, insert and export benchmarks share one lazily built fixture holding
// the open store, its JSON export and the decoded records. The import and the bare insert both
// replace the contents of the same table with that data, so the record count stays at kRecords for
// whatever runs next. The password benchmark works on a store of its own. main then finds the
// wall-clock times by full benchmark name, so registrations and lookups have to agree.
constexpr int kRecords = 100'000;
constexpr char kPassword[] = "correct horse battery staple";

// export_text is the input of the import benchmark; records holds the same data decoded, for the
// bare insert to bind from.
struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<AppState> state;
  std::string export_text;
  std::vector<Subscription> records;
};

// Built on the first call by the lambda and kept for the life of the process. Benchmarks call it
// before their loop, which leaves the filling, the first export and the decoding untimed.
Fixture& fixture() {
  static Fixture* f = [] {
    auto* out = new Fixture;
    out->dir = quillory::bench::make_temp_dir();
    const std::string path = (out->dir / "quorvel.db").string();
    auto db = Database::open(path);
    if (!db.ok()) quillory::bench::die(db.error());
    out->state = std::make_unique<AppState>(std::move(db).value());
    quillory::bench::fill(path, kRecords);
    out->state->set_data_key(quillory::crypto::Key{});
    auto text = quillory::export_data(*out->state);
    if (!text) quillory::bench::die(text.error());
    out->export_text = std::move(text).value();
    // Decode the very text the import will be given, so both sides write the same records.
    auto records = quillory::transfer::read_import(out->export_text, {});
    if (!records) quillory::bench::die(records.error());
    out->records = std::move(records).value();
    return out;
  }();
  return *f;
}

// Parsing the JSON is inside the timed region, while the baseline starts from decoded records; the
// ratio therefore includes the cost of decoding.
void BM_ImportJsonReplace(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto r =
        quillory::import_data(*f.state, f.export_text, quillory::ImportMode::kReplace);
    // r is tested first, as value() is meant for a successful result. The count catches an import
    // that succeeds but adds fewer or more records than the text holds.
    if (!r || r.value().added != kRecords) state.SkipWithError("import failed");
  }
}

// The same rows, already decoded, deleted and inserted again on a connection
// of its own with one prepared statement in one transaction.
void BM_BareInsert(benchmark::State& state) {
  Fixture& f = fixture();
  sqlite3* conn = nullptr;
  if (sqlite3_open((f.dir / "quorvel.db").c_str(), &conn) != SQLITE_OK) {
    quillory::bench::die("cannot open the store");
  }
  for (auto _ : state) {
    // IMMEDIATE takes the write lock at the start rather than at the first write. Deleting inside
    // the same transaction empties the table, so the same ids can go in again on every pass.
    sqlite3_exec(conn, "BEGIN IMMEDIATE; DELETE FROM subscriptions;", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn,
                       "INSERT INTO subscriptions (id, name, category, price, cycle, currency, "
                       "next_billing_date, remind_days, status, notes, created_at, updated_at) "
                       "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)",
                       -1, &stmt, nullptr);
    for (const Subscription& s : f.records) {
      // A statement that has been stepped must be reset before it takes new bindings; on the first
      // record this does nothing.
      sqlite3_reset(stmt);
      auto text = [&](int i, const std::string& v) {
        // SQLITE_STATIC binds without copying. The strings belong to f.records, which is not
        // changed while the statement runs.
        sqlite3_bind_text64(stmt, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
      };
      text(1, s.id);
      text(2, s.name);
      text(3, s.category);
      sqlite3_bind_double(stmt, 4, s.price);
      text(5, s.cycle);
      text(6, s.currency);
      text(7, s.next_billing_date);
      sqlite3_bind_int(stmt, 8, s.remind_days);
      text(9, s.status);
      text(10, s.notes);
      text(11, s.created_at);
      text(12, s.updated_at);
      if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(conn));
    }
    sqlite3_finalize(stmt);
    // The commit is timed as well, since writing the transaction out is part of what the import is
    // compared on.
    if (sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(conn));
    }
  }
  sqlite3_close(conn);
}

// Divided by BM_ExportData's time in the table: both turn the same store into text, so a ratio
// under 1 means CSV is the quicker of the two.
void BM_ExportCsv(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto r = quillory::export_csv(*f.state);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_ExportData(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto r = quillory::export_data(*f.state);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}

// Takes its cost settings from quillory::crypto, so the baseline follows when those constants
// change. The two hashes run strictly in sequence; a password change that takes less wall time
// than both together comes out below 1.
void BM_TwoRawArgon2id(benchmark::State& state) {
  const std::string password = kPassword;
  // A fixed salt is enough here, as the output is thrown away and just the time matters.
  uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t out[32];
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      int rc = argon2id_hash_raw(quillory::crypto::kTimeCost, quillory::crypto::kMemoryCostKiB,
                                 quillory::crypto::kParallelism, password.data(), password.size(),
                                 salt, sizeof salt, out, sizeof out);
      if (rc != ARGON2_OK) state.SkipWithError("argon2 failed");
      benchmark::DoNotOptimize(out);
    }
  }
}

// Uses a fresh directory and store on each call, because the library may call a benchmark several
// times while it settles the iteration count, and each call must start from kPassword. Setting the
// first password happens before the timed loop.
void BM_ChangeMasterPassword(benchmark::State& state) {
  auto dir = quillory::bench::make_temp_dir();
  auto db = Database::open((dir / "quorvel.db").string());
  if (!db.ok()) quillory::bench::die(db.error());
  AppState app(std::move(db).value());
  if (!quillory::setup_master_password(app, kPassword)) quillory::bench::die("setup failed");
  const std::string passwords[2] = {kPassword, "another password entirely"};
  int at = 0;
  for (auto _ : state) {
    // The two passwords swap roles: with at = 0 the change goes from passwords[0] to passwords[1],
    // with at = 1 it goes back, so the old password given is the one the last change set.
    auto r = quillory::change_master_password(app, passwords[at], passwords[1 - at]);
    if (!r) state.SkipWithError(r.error().c_str());
    at = 1 - at;
  }
  std::filesystem::remove_all(dir);
}

// MinTime and UseRealTime both add to the reported name, here "/min_time:2.000/real_time".
// Changing either means changing the lookup in main.
BENCHMARK(BM_BareInsert)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ImportJsonReplace)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ExportData)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TwoRawArgon2id)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ChangeMasterPassword)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quillory::bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // Rebuilds the full name, such as "BM_ExportCsv/min_time:1.000/real_time". Indexing a name that
  // was not run yields 0 instead of failing.
  auto time = [&](const char* name, const char* min_time) {
    return reporter.real[std::string(name) + "/min_time:" + min_time + "/real_time"];
  };
  // The times are read while this array is initialised, so it has to come after the benchmarks
  // have run.
  const struct {
    const char* measure;
    double t;
    double base;
    const char* baseline;
    const char* goal;
  } rows[] = {
      {"import_data, 100000 records (JSON, replace)", time("BM_ImportJsonReplace", "2.000"),
       time("BM_BareInsert", "2.000"), "bare SQLite inserts in one transaction", "<= 2"},
      {"export_csv, 100000 records", time("BM_ExportCsv", "1.000"), time("BM_ExportData", "1.000"),
       "export_data", "<= 1"},
      {"change_master_password", time("BM_ChangeMasterPassword", "2.000"),
       time("BM_TwoRawArgon2id", "2.000"), "two raw Argon2id in sequence", "<= 0.6"},
  };
  std::printf("\n%-46s %8s  %s\n", "measure", "ratio", "goal");
  for (const auto& r : rows) {
    // A baseline that did not run has time 0 and gives a ratio of 0 rather than a division by
    // zero; otherwise 900 ms over 600 ms gives 1.500.
    const double ratio = r.base > 0 ? r.t / r.base : 0.0;
    std::printf("%-46s %8.3f  %s against %s\n", r.measure, ratio, r.goal, r.baseline);
    quillory::bench::summary_row(r.measure, ratio, r.baseline, r.goal);
  }
  std::error_code ec;
  // With the error_code overload a failed removal does not throw, so the results already printed
  // still end in exit status 0.
  std::filesystem::remove_all(fixture().dir, ec);
  return 0;
}
