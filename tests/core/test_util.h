#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillory/db.h"
#include "temp_dir.h"

namespace quillory::testing {

// 2026-03-10 12:00:00 UTC: the instant the clock-driven tests fix.
inline constexpr std::time_t kNoonMarch10 = 1773144000;

// Sets TZ for one scope and puts the previous value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz);
  ~ScopedTz();
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

// Opens a store on `dir/quorvel.db`; fails the test (and aborts) if it cannot.
std::unique_ptr<Database> open_store(const TempDir& dir, Clock clock = {});

// A complete record with recognisable values; `id` and the date vary.
Subscription make_subscription(const std::string& id, const std::string& next_billing_date = "2026-01-15");

// Runs `sql` on a second connection to the file, as another program would.
void exec_sql(const std::string& db_path, const std::string& sql);

// Runs `sql` on a second connection and returns the first column of every row
// as text ("NULL" for a NULL).
std::vector<std::string> query_column(const std::string& db_path, const std::string& sql);

}  // namespace quillory::testing
