// The subscriptions table's operations: create, edit, delete, renew, the
// import's writer and the listing. The rows are written by
// SubscriptionWrites (store/writes.h).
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
#include "store/writes.h"

namespace quillory {
namespace {

using store::in_transaction;
using store::Statement;
using store::SubscriptionWrites;
using store::subscription_statements;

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
  return SubscriptionWrites({impl_->conn, *this}).insert(s);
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
  return SubscriptionWrites({impl_->conn, *this}).edit(s);
}

Status Database::delete_subscription(const std::string& id) {
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  // The record and its rows in other tables go together.
  return in_transaction(impl_->conn,
                        [&] { return SubscriptionWrites({impl_->conn, *this}).remove(id); });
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

    return SubscriptionWrites({conn, *this}).renew(s);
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
    SubscriptionWrites writes({conn, *this});
    if (replace) {
      if (Status st = writes.remove_all(); !st.ok()) return st;
    }
    for (ImportedRecord r; records.next(r);) {
      // The time limit is for one record's statements: a long file, read
      // while it is written, may take longer than that as a whole.
      impl_->restart_time_limit();
      const Subscription& s = r.record;
      // An existing row is overwritten in place, not deleted and inserted
      // again, so nothing keyed by its id notices a deletion.
      if (!replace) {
        auto merged = writes.merge(s, r.left_out);
        if (!merged.ok()) return fail(std::move(merged).error());
        if (merged.value()) {
          ++counts.updated;
          continue;
        }
      }
      if (Status st = writes.insert(s); !st.ok()) return st;
      ++counts.added;
    }
    if (!records.complete()) return fail(AppError::serialization("导入未完成"));
    impl_->restart_time_limit();
    // What other tables hold of a record the file did not bring back goes
    // with the record, as after a delete.
    if (replace) return writes.remove_orphans();
    return {};
  });
  if (!written.ok()) return fail(std::move(written).error());
  return counts;
}

}  // namespace quillory
