// The day of the last daily rate update, one settings row.
#include <optional>
#include <string>

#include "quillory/db.h"
#include "store/connection.h"
#include "store/statement.h"

namespace quillory {
namespace {

using store::Statement;

// Writes the day unless it is already there; one statement, so of two
// checkers claiming the same day only one changes the row.
constexpr char kClaimRatesCheck[] =
    "INSERT INTO settings (key, value) VALUES ('rates_checked', ?1) "
    "ON CONFLICT (key) DO UPDATE SET value = excluded.value WHERE value IS NOT excluded.value";

}  // namespace

AppResult<bool> Database::claim_rates_check() {
  const std::optional<dates::Date> today = dates::local_date(now());
  if (!today) return fail(AppError::database("the clock's date cannot be read"));
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return fail(std::move(here).error());
  const std::string day = dates::format(*today);
  Statement claim(impl_->conn, kClaimRatesCheck);
  claim.bind_text(1, day);
  if (Status st = claim.run(); !st.ok()) return fail(std::move(st).error());
  return claim.changes() == 1;
}

}  // namespace quillory
