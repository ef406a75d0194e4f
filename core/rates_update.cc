// Saving reference rates: from a file the user gives, and from the network.
#include "quillory/commands.h"
#include "quillory/db.h"
#include "quillory/rates.h"

namespace quillory {
namespace {

// The store refuses a rate no rate can have: the file's fault, not the
// store's.
bool file_at_fault(const AppError& e) { return e.kind() == AppError::Kind::Serialization; }

}  // namespace

namespace rates {

Result<Imported, std::string> update(Database& db) {
  constexpr char kFailed[] = "汇率更新失败: ";
  auto body = download(rates_url());
  if (!body) return fail(kFailed + body.error());
  auto file = parse_reference_rates(body.value());
  if (!file) return fail(kFailed + file.error());
  auto saved = db.save_reference_rates(file.value());
  if (!saved) {
    const AppError& e = saved.error();
    return fail(kFailed + (file_at_fault(e) ? e.detail() : e.display()));
  }
  return std::move(saved).value();
}

}  // namespace rates

CommandResult<rates::Imported> import_rates(AppState& state, const std::string& text) {
  if (auto gate = require_unlocked(state); !gate) return fail(std::move(gate).error());
  constexpr char kInvalid[] = "汇率文件无效: ";
  auto file = rates::parse_reference_rates(text);
  if (!file) return fail(kInvalid + file.error());
  auto saved = state.database().save_reference_rates(file.value());
  if (!saved) {
    const AppError& e = saved.error();
    return fail(file_at_fault(e) ? kInvalid + e.detail() : e.display());
  }
  return std::move(saved).value();
}

CommandResult<rates::Imported> update_rates(AppState& state) {
  if (auto gate = require_unlocked(state); !gate) return fail(std::move(gate).error());
  return rates::update(state.database());
}

}  // namespace quillory
