// The subscriptions table's writes: create, edit, delete, renew and the
// import's writer; and the listing.
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "quillory/dates.h"
#include "quillory/db.h"
#include "quillory/json.h"
#include "quillory/models.h"
#include "store/connection.h"
#include "store/statement.h"
#include "store/subscription_rows.h"
#include "store/subscription_sql.h"

namespace quillory {
namespace {

using store::exec_batch;
using store::in_transaction;
using store::Statement;
using store::subscription_statements;

constexpr char kDeleteSubscription[] = "DELETE FROM subscriptions WHERE id = ?1";
constexpr char kDeleteAnnounced[] = "DELETE FROM announced_reminders WHERE subscription_id = ?1";
constexpr char kRenewSubscription[] =
    "UPDATE subscriptions SET next_billing_date=?2, updated_at=?3, billing_day=?13 WHERE id=?1";
constexpr char kDeleteAllSubscriptions[] = "DELETE FROM subscriptions";
// After a replacing import: what was announced for a record the file did not
// bring back goes with the record, as after a delete.
constexpr char kDropOrphanAnnounced[] =
    "DELETE FROM announced_reminders WHERE subscription_id NOT IN (SELECT id FROM subscriptions)";

// A list of records as a RecordSource; `Item` is Subscription or ImportedRecord.
template <typename Item>
class Listed final : public RecordSource {
 public:
  explicit Listed(const std::vector<Item>& list) : list_(list) {}
  bool next(ImportedRecord& r) override {
    if (at_ == list_.size()) return false;
    if constexpr (std::is_same_v<Item, ImportedRecord>) {
      r = list_[at_++];
    } else {
      r = {list_[at_++], 0};
    }
    return true;
  }
  bool complete() const override { return true; }

 private:
  const std::vector<Item>& list_;
  size_t at_ = 0;
};

}  // namespace

Status Database::create_subscription(const Subscription& s) {
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  Statement stmt(impl_->conn, subscription_statements().insert);
  return store::bind_subscription(stmt, s).run();
}

AppResult<std::vector<Subscription>> Database::get_all_subscriptions() {
  auto lock = impl_->begin();
  Statement stmt(impl_->conn, subscription_statements().list);
  if (Status st = stmt.status(); !st.ok()) return fail(std::move(st).error());
  // Growing the list row by row costs more than the scan itself at 10k rows
  // (every doubling moves the records and touches fresh pages); SQLite counts
  // rows from the pages of the smallest index, far faster than the listing.
  return store::read_subscriptions(stmt,
                                   store::query_count(impl_->conn, store::kCountSubscriptions));
}

Status Database::update_subscription(const Subscription& s) {
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  Statement stmt(impl_->conn, subscription_statements().update);
  return store::bind_subscription(stmt, s, /*edit=*/true).run();
}

Status Database::delete_subscription(const std::string& id) {
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  // The record and what was announced for it go together.
  return in_transaction(impl_->conn, [&]() -> Status {
    for (const char* sql : {kDeleteSubscription, kDeleteAnnounced}) {
      if (Status st = Statement(impl_->conn, sql).bind_text(1, id).run(); !st.ok()) return st;
    }
    return {};
  });
}

AppResult<Subscription> Database::renew_subscription(const std::string& id) {
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return fail(std::move(here).error());
  const std::time_t t = now();
  const auto today = dates::local_date(t);
  const std::string stamp = dates::utc_timestamp(t);
  if (!today || stamp.empty()) {
    return fail(AppError::database("the clock's time cannot be placed in the calendar"));
  }
  sqlite3* conn = impl_->conn;
  Subscription s;
  Status done = in_transaction(conn, [&]() -> Status {
    {
      Statement read(conn, subscription_statements().get);
      auto row = read.bind_text(1, id).step();
      if (!row.ok()) return fail(std::move(row).error());
      if (!row.value()) return fail(AppError::not_found(id));
      // What another program wrote may not be renewable; that is the record's
      // problem, not the store's.
      if (!store::read_subscription(read, s)) {
        return fail(AppError::cannot_renew("记录 " + id + " 的内容无法读取"));
      }
    }
    auto date = dates::parse(s.next_billing_date);
    if (!date) {
      return fail(AppError::cannot_renew("下次扣费日期 " + json_text::quoted(s.next_billing_date) +
                                         " 不是有效的 YYYY-MM-DD 日期"));
    }
    auto cycle = dates::parse_cycle(s.cycle);
    if (!cycle) {
      return fail(AppError::cannot_renew("未知的计费周期 " + json_text::quoted(s.cycle)));
    }
    if (cycle->once()) return fail(AppError::bought_once());
    // A record on trial renews like any other: its billing date is the first
    // charge after the trial, and moving it is what the owner asked for.
    const int anchor = s.billing_day != 0 ? s.billing_day : static_cast<int>(date->day);
    auto next = dates::renewed(*date, *cycle, *today, anchor);
    if (!next) return fail(AppError::cannot_renew("续费日期超出 9999 年"));
    s.next_billing_date = dates::format(*next);
    // Days and weeks leave the day of the month behind.
    s.billing_day = !cycle->by_months() ? 0 : dates::kept_anchor(*next, anchor);
    s.updated_at = stamp;

    Statement write(conn, kRenewSubscription);
    write.bind_text(1, s.id).bind_text(2, s.next_billing_date).bind_text(3, s.updated_at);
    if (Status st = store::bind_billing_day(write, s.billing_day).run(); !st.ok()) return st;
    // A trigger planted in the file could undo or widen the update.
    if (write.changes() != 1) {
      return fail(AppError::database("the renewal did not change exactly one row"));
    }
    return {};
  });
  if (!done) return fail(std::move(done).error());
  return s;
}

AppResult<ImportCounts> Database::import_subscriptions(const std::vector<ImportedRecord>& records,
                                                       ImportMode mode) {
  Listed listed(records);
  return import_subscriptions(listed, mode);
}

AppResult<ImportCounts> Database::import_subscriptions(const std::vector<Subscription>& records,
                                                       ImportMode mode) {
  Listed listed(records);
  return import_subscriptions(listed, mode);
}

AppResult<ImportCounts> Database::import_subscriptions(RecordSource& records, ImportMode mode) {
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return fail(std::move(here).error());
  sqlite3* conn = impl_->conn;
  const bool replace = mode == ImportMode::kReplace;
  ImportCounts counts;
  Status written = in_transaction(conn, [&]() -> Status {
    if (replace) {
      if (Status st = exec_batch(conn, kDeleteAllSubscriptions); !st.ok()) return st;
    }
    Statement insert(conn, subscription_statements().insert);
    std::optional<Statement> merge;
    if (!replace) merge.emplace(conn, subscription_statements().merge);
    if (Status st = insert.status(); !st.ok()) return st;
    if (Status st = merge ? merge->status() : Status{}; !st.ok()) return st;
    for (ImportedRecord r; records.next(r);) {
      // The time limit is for one record's statements: a long file, read
      // while it is written, may take longer than that as a whole.
      impl_->restart_time_limit();
      const Subscription& s = r.record;
      // An existing row is overwritten in place, not deleted and inserted
      // again, so nothing keyed by its id notices a deletion.
      if (merge) {
        merge->reset();
        store::bind_subscription(*merge, s).bind_int64(store::kLeftOutParam, r.left_out);
        if (Status st = merge->run(); !st.ok()) return st;
        if (merge->changes() > 0) {
          ++counts.updated;
          continue;
        }
      }
      insert.reset();
      if (Status st = store::bind_subscription(insert, s).run(); !st.ok()) return st;
      ++counts.added;
    }
    if (!records.complete()) return fail(AppError::serialization("导入未完成"));
    impl_->restart_time_limit();
    if (replace) return exec_batch(conn, kDropOrphanAnnounced);
    return {};
  });
  if (!written.ok()) return fail(std::move(written).error());
  return counts;
}

}  // namespace quillory
