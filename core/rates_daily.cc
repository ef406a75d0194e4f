// The daily rate update that the reminder checks run.
#include "quillory/db.h"
#include "quillory/rates.h"

namespace quillory::rates {

std::optional<Result<Imported, std::string>> daily_update(Database& db) {
  if (db.rates_auto_update() != "on") return std::nullopt;
  // The day is claimed before the download: a failure is tried again
  // tomorrow, not at every check of the day.
  auto claimed = db.claim_rates_check();
  if (!claimed.ok()) return fail("汇率更新失败: " + claimed.error().display());
  if (!claimed.value()) return std::nullopt;
  return update(db);
}

}  // namespace quillory::rates
