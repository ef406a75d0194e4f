// The day of the last daily rate update, one settings row.
#include <optional>
#include <string>

#include "quillory/db.h"
#include "store/connection.h"
#include "store/writes.h"

namespace quillory {

AppResult<bool> Database::claim_rates_check() {
  const std::optional<dates::Date> today = dates::local_date(now());
  if (!today) return fail(AppError::database("the clock's date cannot be read"));
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return fail(std::move(here).error());
  const std::string day = dates::format(*today);
  // Of two checkers claiming the same day, only one changes the row.
  return store::SettingWrites({impl_->conn, *this}).put_if_changed("rates_checked", day);
}

}  // namespace quillory
