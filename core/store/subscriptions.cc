// The subscriptions table's operations: create, edit, delete, renew, the
// import's writer and the listing. The rows are written by
// SubscriptionWrites (store/writes.h).
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "quillory/dates.h"
#include "quillory/db.h"
#include "quillory/json.h"
#include "quillory/models.h"
#include "store/connection.h"
#include "store/payments.h"
#include "store/statement.h"
#include "store/subscription_rows.h"
#include "store/subscription_sql.h"
#include "store/writes.h"

namespace quillory {
namespace {

using store::in_transaction;
using store::PaymentWrites;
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
  auto clock = store::read_clock(now());
  if (!clock.ok()) return fail(std::move(clock).error());
  const dates::Date& today = clock.value().today;
  const std::string& stamp = clock.value().stamp;
  sqlite3* conn = impl_->conn;
  Subscription s;
  Status done = in_transaction(conn, [&]() -> Status {
    // What another program wrote may not be renewable; that is the record's
    // problem, not the store's.
    auto record = store::read_record(conn, id, AppError::cannot_renew);
    if (!record.ok()) return fail(std::move(record).error());
    s = std::move(record).value();
    auto renewal = store::renewal_of(s, today, stamp);
    if (!renewal.ok()) return fail(std::move(renewal).error());
    // Each bill moved past is paid, unless the user recorded it already; one
    // statement serves them all, so a record years overdue stays quick.
    PaymentWrites payments({conn, *this});
    for (const dates::Date& due : renewal.value().bills) {
      auto added = payments.add_if_absent(store::paid_bill(s, due, today, stamp));
      if (!added.ok()) return fail(std::move(added).error());
    }
    s = std::move(renewal).value().renewed;
    return SubscriptionWrites({conn, *this}).renew(s);
  });
  if (!done) return fail(std::move(done).error());
  return s;
}

Status Database::undo_renewal(const Subscription& before) {
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  const auto today = dates::local_date(now());
  if (!today) return fail(AppError::database("the clock's time cannot be placed in the calendar"));
  sqlite3* conn = impl_->conn;
  return in_transaction(conn, [&]() -> Status {
    auto record = store::read_record(conn, before.id, AppError::cannot_undo);
    if (!record.ok()) return fail(std::move(record).error());
    const Subscription& stored = record.value();
    // The stored record must be what renewing `before` today gives, but for
    // the time it was written: anything else changed it since, and writing
    // `before` back would lose that change.
    auto renewal = store::renewal_of(before, *today, stored.updated_at);
    if (!renewal.ok() || renewal.value().renewed != stored) {
      return fail(AppError::cannot_undo("记录 " + before.id + " 在续费后已有改动"));
    }
    PaymentWrites payments({conn, *this});
    for (const dates::Date& due : renewal.value().bills) {
      const std::string date = dates::format(due);
      if (Status st = payments.remove_renewed(before.id, date, stored.updated_at); !st.ok()) {
        return st;
      }
    }
    return SubscriptionWrites({conn, *this}).edit(before);
  });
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
    // Replacing: the ids the file brought back. Their rows are overwritten in
    // place and keep their payments; the others go, with theirs, at the end.
    std::set<std::string, std::less<>> brought;
    for (ImportedRecord r; records.next(r);) {
      // The time limit is for one record's statements: a long file, read
      // while it is written, may take longer than that as a whole.
      impl_->restart_time_limit();
      const Subscription& s = r.record;
      // An existing row is overwritten in place, not deleted and inserted
      // again, so nothing keyed by its id notices a deletion. An id the file
      // repeats is inserted again, and refused as it always was.
      if (replace && brought.insert(s.id).second) {
        auto overwritten = writes.overwrite(s);
        if (!overwritten.ok()) return fail(std::move(overwritten).error());
        if (overwritten.value()) {
          ++counts.added;
          continue;
        }
      } else if (!replace) {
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
    if (replace) return writes.remove_all_but(brought);
    return {};
  });
  if (!written.ok()) return fail(std::move(written).error());
  return counts;
}

}  // namespace quillory
