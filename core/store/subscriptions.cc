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
#include "store/listed_records.h"
#include "store/payments.h"
#include "store/statement.h"
#include "store/subscription_rows.h"
#include "store/subscription_sql.h"
#include "store/writes.h"

namespace quillory {
namespace {

using store::in_transaction;
using store::Listed;
using store::PaymentWrites;
using store::Statement;
using store::SubscriptionWrites;
using store::subscription_statements;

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

Status Database::update_subscription(const Subscription& s, const std::string& price_from) {
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  sqlite3* conn = impl_->conn;
  const store::Writer w{conn, *this};
  return in_transaction(conn, [&]() -> Status {
    auto stored = store::stored_terms(conn, s.id);
    if (!stored.ok()) return fail(std::move(stored).error());
    // An unknown id changes nothing; a stored row whose terms cannot be read
    // has no history to add to.
    if (!stored.value() || *stored.value() == store::terms_of(s)) {
      return SubscriptionWrites(w).edit(s);
    }
    auto clock = store::read_clock(now());
    if (!clock.ok()) return fail(std::move(clock).error());
    const dates::Date& today = clock.value().today;
    const auto from = price_from.empty() ? std::optional(today) : dates::parse(price_from);
    if (!from) return fail(AppError::database("price_from " + price_from + " is not a date"));
    if (Status st = store::record_terms_change(w, s.id, *stored.value(), store::terms_of(s), *from);
        !st.ok()) {
      return st;
    }
    if (*from <= today) return SubscriptionWrites(w).edit(s);
    // A change announced ahead waits for its date: renewing takes it.
    Subscription kept = s;
    kept.price = stored.value()->price;
    kept.currency = stored.value()->currency;
    kept.cycle = stored.value()->cycle;
    return SubscriptionWrites(w).edit(kept);
  });
}

AppResult<std::vector<PriceChange>> Database::get_price_changes(const std::string& id) {
  auto lock = impl_->begin();
  return store::read_price_changes(impl_->conn, id);
}

AppResult<std::vector<PriceChange>> Database::get_upcoming_price_changes() {
  auto lock = impl_->begin();
  auto changes = store::read_price_changes(impl_->conn, std::nullopt);
  if (!changes.ok()) return fail(std::move(changes).error());
  Statement record(impl_->conn,
                   "SELECT price, currency, cycle, next_billing_date FROM subscriptions WHERE id = ?1");
  std::vector<PriceChange> out;
  const std::vector<PriceChange>& all = changes.value();
  for (size_t first = 0, end = 0; first < all.size(); first = end) {
    const std::string& id = all[first].subscription_id;
    for (end = first; end < all.size() && all[end].subscription_id == id; ++end) {}
    record.reset();
    auto row = record.bind_text(1, id).step();
    if (!row.ok()) return fail(std::move(row).error());
    store::Terms own;
    std::string next;
    if (!row.value() || !record.read_double(0, own.price) || !record.read_text(1, own.currency) ||
        !record.read_text(2, own.cycle) || !record.read_text(3, next)) {
      continue;
    }
    // The change in effect on the record's billing date waits while the
    // record does not have its terms (renewing takes it); every later one
    // waits for its date.
    for (size_t i = first; i < end; ++i) {
      const PriceChange& c = all[i];
      const bool later = c.effective_from > next;
      const bool in_effect = !later && (i + 1 == end || all[i + 1].effective_from > next);
      if (later || (in_effect && own != store::Terms{c.price, c.currency, c.cycle})) {
        out.push_back(c);
      }
    }
  }
  return out;
}

Status Database::delete_price_change(const std::string& id, const std::string& effective_from) {
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  return store::PriceChangeWrites({impl_->conn, *this}).remove(id, effective_from);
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
    auto changes = store::read_price_changes(conn, id);
    if (!changes.ok()) return fail(std::move(changes).error());
    auto renewal = store::renewal_of(s, changes.value(), today, stamp);
    if (!renewal.ok()) return fail(std::move(renewal).error());
    // Each bill moved past is paid, unless the user recorded it already; one
    // statement serves them all, so a record years overdue stays quick.
    PaymentWrites payments({conn, *this});
    for (const dates::Date& due : renewal.value().bills) {
      auto added =
          payments.add_if_absent(store::paid_bill(s, changes.value(), due, today, stamp));
      if (!added.ok()) return fail(std::move(added).error());
    }
    const bool terms_changed = renewal.value().terms_changed;
    s = std::move(renewal).value().renewed;
    // Taking a change of terms that waited for its date writes them too.
    SubscriptionWrites records({conn, *this});
    return terms_changed ? records.edit(s) : records.renew(s);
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
    auto changes = store::read_price_changes(conn, before.id);
    if (!changes.ok()) return fail(std::move(changes).error());
    auto renewal = store::renewal_of(before, changes.value(), *today, stored.updated_at);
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
  ImportCounts counts;
  Status written = in_transaction(impl_->conn, [&]() -> Status {
    return write_imported(records, mode, /*note_changes=*/true, counts);
  });
  if (!written.ok()) return fail(std::move(written).error());
  return counts;
}

Status Database::write_imported(RecordSource& records, ImportMode mode, bool note_changes,
                                ImportCounts& counts) {
  sqlite3* conn = impl_->conn;
  const bool replace = mode == ImportMode::kReplace;
  SubscriptionWrites writes({conn, *this});
  // A record the file changes the terms of has them changed from today, as
  // an edit without a date does.
  const auto today = dates::local_date(now());
  if (!today) return fail(AppError::database("the clock's time cannot be placed in the calendar"));
  store::TermsReader terms(conn);
  auto note_change = [&](const std::string& id, const std::optional<store::Terms>& was) -> Status {
    if (!note_changes || !was) return {};
    auto now_stored = terms.read(id);
    if (!now_stored.ok()) return fail(std::move(now_stored).error());
    if (!now_stored.value() || *now_stored.value() == *was) return {};
    return store::record_terms_change({conn, *this}, id, *was, *now_stored.value(), *today);
  };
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
    const bool overwrites = replace && brought.insert(s.id).second;
    if (overwrites || !replace) {
      auto was = terms.read(s.id);
      if (!was.ok()) return fail(std::move(was).error());
      auto written = overwrites ? writes.overwrite(s) : writes.merge(s, r.left_out);
      if (!written.ok()) return fail(std::move(written).error());
      if (written.value()) {
        if (Status st = note_change(s.id, was.value()); !st.ok()) return st;
        ++(overwrites ? counts.added : counts.updated);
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
}

}  // namespace quillory
