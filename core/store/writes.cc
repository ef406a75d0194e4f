// Every write of a row, one set per table (store/writes.h).
#include "store/writes.h"

#include <string>
#include <utility>
#include <vector>

#include "store/subscription_rows.h"
#include "store/subscription_sql.h"

namespace quillory::store {
namespace {

// The parameter numbers jump from ?3 to ?13 because the anchor is bound through bind_billing_day,
// which uses kBillingDayParam. Price, currency and cycle are not written here, so a renewal that
// also takes new terms has to go through edit instead.
constexpr char kRenewSubscription[] =
    "UPDATE subscriptions SET next_billing_date=?2, updated_at=?3, billing_day=?13 WHERE id=?1";
// The ?13 above is literal text and cannot follow the field table. Twelve fields put the first
// optional one at 12 + 1 + 0 = 13; a field added to kSubscriptionFields stops the build here until
// the statement is renumbered.
static_assert(kBillingDayParam == 13);
constexpr char kDeleteSubscription[] = "DELETE FROM subscriptions WHERE id = ?1";
constexpr char kListSubscriptionRows[] = "SELECT rowid, id FROM subscriptions";
constexpr char kDeleteSubscriptionRow[] = "DELETE FROM subscriptions WHERE rowid = ?1";

constexpr char kAddPaymentIfAbsent[] =
    "INSERT OR IGNORE INTO payments (subscription_id, due_date, paid_on, amount, currency, "
    "status, note, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// The conflicting row is updated in place, and created_at is taken from the new values too, so
// nothing but the key survives from the stored payment.
constexpr char kPutPayment[] =
    "INSERT INTO payments (subscription_id, due_date, paid_on, amount, currency, status, note, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
    "ON CONFLICT (subscription_id, due_date) DO UPDATE SET paid_on = excluded.paid_on, "
    "amount = excluded.amount, currency = excluded.currency, status = excluded.status, "
    "note = excluded.note, created_at = excluded.created_at, updated_at = excluded.updated_at";
constexpr char kDeletePayment[] =
    "DELETE FROM payments WHERE subscription_id = ?1 AND due_date = ?2";
// One stamp is compared with both times, so only a payment written by that renewal and not touched
// since matches. A payment that was already there when the renewal ran carries another created_at
// and stays.
constexpr char kDeleteRenewedPayment[] =
    "DELETE FROM payments WHERE subscription_id = ?1 AND due_date = ?2 AND status = 'paid' "
    "AND note = '' AND created_at = ?3 AND updated_at = ?3";

// REPLACE deletes a conflicting row before inserting, so the before_ columns also come from the
// new values and none are carried over.
constexpr char kPutPriceChange[] =
    "INSERT OR REPLACE INTO price_changes (subscription_id, effective_from, price, currency, "
    "cycle, before_price, before_currency, before_cycle) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr char kDeletePriceChange[] =
    "DELETE FROM price_changes WHERE subscription_id = ?1 AND effective_from = ?2";

constexpr char kPutSetting[] = "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)";
// IS NOT also compares NULL, so a stored NULL is replaced like any differing value. An equal value
// updates no row, which is how put_if_changed tells the cases apart.
constexpr char kPutSettingIfChanged[] =
    "INSERT INTO settings (key, value) VALUES (?1, ?2) "
    "ON CONFLICT (key) DO UPDATE SET value = excluded.value WHERE value IS NOT excluded.value";

constexpr char kDeleteSetting[] = "DELETE FROM settings WHERE key = ?1";

// The id is fixed at 1, so each put aims at the same row instead of adding another.
constexpr char kPutMasterKey[] =
    "INSERT OR REPLACE INTO master_key (id, salt, verifier, encrypted_data_key) "
    "VALUES (1, ?1, ?2, ?3)";

constexpr char kPutRate[] =
    "INSERT OR REPLACE INTO exchange_rates (code, per_eur, as_of, source) VALUES (?1, ?2, ?3, ?4)";
constexpr char kDeleteManualRates[] = "DELETE FROM exchange_rates WHERE source = 'manual'";

// A nearer lead replaces the one recorded; an entry written without a lead
// is replaced by any.
constexpr char kRecordAnnounced[] =
    "INSERT INTO announced_reminders (subscription_id, billing_date, announced_at, lead) "
    "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (SELECT 1 FROM subscriptions WHERE id = ?1) "
    "ON CONFLICT (subscription_id, billing_date) DO UPDATE SET announced_at = "
    "excluded.announced_at, lead = excluded.lead WHERE lead IS NULL OR excluded.lead < lead";
// Dates are compared as text, which follows the calendar for YYYY-MM-DD. An entry dated exactly ?1
// stays.
constexpr char kDropPastAnnounced[] = "DELETE FROM announced_reminders WHERE billing_date < ?1";

// A claim already held (by another checker) is left alone: no row changes.
constexpr char kClaimReminder[] =
    "INSERT OR IGNORE INTO reminder_claims (subscription_id, billing_date, claimed_at) "
    "VALUES (?1, ?2, ?3)";
constexpr char kEndClaim[] =
    "DELETE FROM reminder_claims WHERE subscription_id = ?1 AND billing_date = ?2";
// Claims stamped with no number at all are outside every range.
constexpr char kDropClaimsOutside[] =
    "DELETE FROM reminder_claims WHERE NOT ifnull(claimed_at BETWEEN ?1 AND ?2, 0)";

// The statement in `slot`, prepared on first use and rewound for the next.
Statement& prepared(std::optional<Statement>& slot, sqlite3* conn, std::string_view sql) {
  // The SQL is used only while the slot is empty. Each slot must therefore stay paired with one
  // statement and one connection; other text passed later would be ignored.
  if (!slot) {
    slot.emplace(conn, sql);
  } else {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
    // rewind has to come before the caller binds.
    slot->reset();
  }
  return *slot;
}

}  // namespace

// SQL cannot take a table name as a parameter, so it is joined into the text unquoted and must be
// a plain identifier.
Status delete_all_rows(const Writer& w, const Table& table) {
  return Statement(w.conn, "DELETE FROM " + std::string(table.name)).run();
}

// The table must have a subscription column: with an empty name the text would read "WHERE  = ?1"
// and not parse. The callers here skip such tables first.
Status delete_rows_of(const Writer& w, const Table& table, std::string_view id) {
  const std::string sql =
      "DELETE FROM " + std::string(table.name) + " WHERE " + std::string(table.subscription_column) +
      " = ?1";
  return Statement(w.conn, sql).bind_text(1, id).run();
}

// With no subscriptions left, every row of the table goes. If the subquery yields a NULL id, NOT
// IN is NULL for the unmatched rows and they stay.
Status delete_orphan_rows(const Writer& w, const Table& table) {
  const std::string sql = "DELETE FROM " + std::string(table.name) + " WHERE " +
                          std::string(table.subscription_column) +
                          " NOT IN (SELECT id FROM subscriptions)";
  return Statement(w.conn, sql).run();
}

// --- subscriptions ------------------------------------------------------------

Status SubscriptionWrites::insert(const Subscription& s) {
  Statement& stmt = prepared(insert_, w_.conn, subscription_statements().insert);
  return bind_subscription(stmt, s).run();
}

// Leaving out created_at frees ?12, while the optional fields keep their numbers from ?13 on. An
// id that is not stored changes nothing and still returns success, unlike in renew.
Status SubscriptionWrites::edit(const Subscription& s) {
  Statement& stmt = prepared(edit_, w_.conn, subscription_statements().update);
  return bind_subscription(stmt, s, /*edit=*/true).run();
}

// False means that no row has this id, and write_imported then inserts the record. A set bit keeps
// the stored column: left_out = 8 (1 << 3) keeps field 3 and overwrites the others.
AppResult<bool> SubscriptionWrites::merge(const Subscription& s, int64_t left_out) {
  Statement& stmt = prepared(merge_, w_.conn, subscription_statements().merge);
  // The mask sits one past the last optional field and bind_subscription does not bind it. Left
  // NULL, it would make every CASE fall to its ELSE and overwrite all the fields.
  bind_subscription(stmt, s).bind_int64(kLeftOutParam, left_out);
  if (Status st = stmt.run(); !st.ok()) return fail(std::move(st).error());
  // SQLite counts the rows an UPDATE matches, even when the values stay the same, so this reports
  // whether the id exists.
  return stmt.changes() > 0;
}

Status SubscriptionWrites::renew(const Subscription& s) {
  Statement& stmt = prepared(renew_, w_.conn, kRenewSubscription);
  stmt.bind_text(1, s.id).bind_text(2, s.next_billing_date).bind_text(3, s.updated_at);
  if (Status st = bind_billing_day(stmt, s.billing_day).run(); !st.ok()) return st;
  // An UPDATE that matches no row is no error to SQLite; a missing id shows only in this count.
  // Failing here keeps renew_subscription from returning a record that was never stored.
  if (stmt.changes() != 1) {
    return fail(AppError::database("the renewal did not change exactly one row"));
  }
  return {};
}

// This takes several statements, so the caller supplies the transaction, as delete_subscription
// does. An unknown id still has its leftover rows removed from the other tables.
Status SubscriptionWrites::remove(std::string_view id) {
  if (Status st = prepared(remove_, w_.conn, kDeleteSubscription).bind_text(1, id).run(); !st.ok()) {
    return st;
  }
  for (const Table& t : kTables) {
    // Tables without a subscription column have nothing to match, and those marked as cascading
    // are left to the deletion of the record itself.
    if (t.subscription_column.empty() || t.cascades) continue;
    if (Status st = delete_rows_of(w_, t, id); !st.ok()) return st;
  }
  return {};
}

// An empty set removes every subscription. The rowids are collected first and deleted afterwards,
// and the dependent rows follow last.
Status SubscriptionWrites::remove_all_but(const std::set<std::string, std::less<>>& kept) {
  // By rowid: an id another program wrote may be no text at all.
  std::vector<int64_t> gone;
  {
    // The inner block ends the scan before the first delete, so the table is not changed while it
    // is being read.
    Statement list(w_.conn, kListSubscriptionRows);
    std::string id;
    Status read = list.for_each_row([&] {
      // An id that cannot be read as text counts as not kept, and the short circuit avoids looking
      // up whatever `id` held from the row before.
      if (!list.read_text(1, id) || !kept.contains(id)) gone.push_back(list.read_integer(0));
    });
    if (!read.ok()) return read;
  }
  std::optional<Statement> remove_row;
  for (int64_t row : gone) {
    if (Status st = prepared(remove_row, w_.conn, kDeleteSubscriptionRow).bind_int64(1, row).run();
        !st.ok()) {
      return st;
    }
  }
  // The sweep must follow the deletes, since it finds rows by the absence of their record. It
  // needs no ids, which suits records whose id was unreadable.
  return remove_orphans();
}

Status SubscriptionWrites::remove_orphans() {
  for (const Table& t : kTables) {
    if (t.subscription_column.empty() || t.cascades) continue;
    if (Status st = delete_orphan_rows(w_, t); !st.ok()) return st;
  }
  return {};
}

// --- price_changes ------------------------------------------------------------

Status PriceChangeWrites::put(const PriceChange& c) {
  return prepared(put_, w_.conn, kPutPriceChange)
      .bind_text(1, c.subscription_id)
      .bind_text(2, c.effective_from)
      .bind_double(3, c.price)
      .bind_text(4, c.currency)
      .bind_text(5, c.cycle)
      .bind_double(6, c.before_price)
      .bind_text(7, c.before_currency)
      .bind_text(8, c.before_cycle)
      .run();
}

Status PriceChangeWrites::remove(std::string_view id, std::string_view effective_from) {
  return prepared(remove_, w_.conn, kDeletePriceChange)
      .bind_text(1, id)
      .bind_text(2, effective_from)
      .run();
}

// --- payments -----------------------------------------------------------------

namespace {

// kAddPaymentIfAbsent and kPutPayment list the same nine columns in this order; a change to one
// means changing the other and these numbers.
Statement& bind_payment(Statement& stmt, const Payment& p) {
  return stmt.bind_text(1, p.subscription_id)
      .bind_text(2, p.due_date)
      .bind_text(3, p.paid_on)
      .bind_double(4, p.amount)
      .bind_text(5, p.currency)
      .bind_text(6, p.status)
      .bind_text(7, p.note)
      .bind_text(8, p.created_at)
      .bind_text(9, p.updated_at);
}

}  // namespace

// True when the row was added, false when it was skipped and the stored payment left as it was.
AppResult<bool> PaymentWrites::add_if_absent(const Payment& p) {
  Statement& stmt = prepared(add_, w_.conn, kAddPaymentIfAbsent);
  if (Status st = bind_payment(stmt, p).run(); !st.ok()) return fail(std::move(st).error());
  return stmt.changes() == 1;
}

Status PaymentWrites::put(const Payment& p) {
  return bind_payment(prepared(put_, w_.conn, kPutPayment), p).run();
}

Status PaymentWrites::remove(std::string_view id, std::string_view due_date) {
  return prepared(remove_, w_.conn, kDeletePayment).bind_text(1, id).bind_text(2, due_date).run();
}

// Deleting nothing is also success, so undo_renewal can pass every bill of the renewal, including
// those whose payment it did not write.
Status PaymentWrites::remove_renewed(std::string_view id, std::string_view due_date,
                                     std::string_view stamp) {
  return prepared(remove_renewed_, w_.conn, kDeleteRenewedPayment)
      .bind_text(1, id)
      .bind_text(2, due_date)
      .bind_text(3, stamp)
      .run();
}

// --- settings -----------------------------------------------------------------

Status SettingWrites::put(std::string_view key, std::string_view value) {
  return prepared(put_, w_.conn, kPutSetting).bind_text(1, key).bind_text(2, value).run();
}

// True for a new key or a different value, false when the same value was already stored.
AppResult<bool> SettingWrites::put_if_changed(std::string_view key, std::string_view value) {
  Statement& stmt = prepared(put_if_changed_, w_.conn, kPutSettingIfChanged);
  if (Status st = stmt.bind_text(1, key).bind_text(2, value).run(); !st.ok()) {
    return fail(std::move(st).error());
  }
  return stmt.changes() == 1;
}

Status SettingWrites::remove(std::string_view key) {
  return prepared(remove_, w_.conn, kDeleteSetting).bind_text(1, key).run();
}

// --- master_key ---------------------------------------------------------------

Status MasterKeyWrites::put(const MasterKeyRow& row) {
  return Statement(w_.conn, kPutMasterKey)
      .bind_text(1, row.salt)
      .bind_text(2, row.verifier)
      .bind_text(3, row.encrypted_data_key)
      .run();
}

// --- exchange_rates -----------------------------------------------------------

Status RateWrites::put(const rates::Rate& r) {
  return prepared(put_, w_.conn, kPutRate)
      .bind_text(1, r.code)
      .bind_double(2, r.per_eur)
      .bind_text(3, r.as_of)
      .bind_text(4, r.source)
      .run();
}

Status RateWrites::remove_manual() { return Statement(w_.conn, kDeleteManualRates).run(); }

// --- announced_reminders ------------------------------------------------------

Status AnnouncedWrites::record(std::string_view id, std::string_view date,
                               std::string_view announced_at, int64_t lead) {
  // With lead 3 stored, lead 1 replaces it and lead 7 changes nothing. If the subscription is
  // gone, the SELECT yields no row and the call still succeeds.
  return prepared(record_, w_.conn, kRecordAnnounced)
      .bind_text(1, id)
      .bind_text(2, date)
      .bind_text(3, announced_at)
      .bind_int64(4, lead)
      .run();
}

Status AnnouncedWrites::drop_before(std::string_view date) {
  return Statement(w_.conn, kDropPastAnnounced).bind_text(1, date).run();
}

// --- reminder_claims ----------------------------------------------------------

AppResult<bool> ClaimWrites::claim(std::string_view id, std::string_view date,
                                   int64_t claimed_at) {
  Statement& stmt = prepared(claim_, w_.conn, kClaimReminder);
  if (Status st = stmt.bind_text(1, id).bind_text(2, date).bind_int64(3, claimed_at).run();
      !st.ok()) {
    return fail(std::move(st).error());
  }
  // Only the call that inserted the row gets true; a later one for the same reminder gets false
  // until end removes the claim.
  return stmt.changes() == 1;
}

Status ClaimWrites::end(std::string_view id, std::string_view date) {
  return prepared(end_, w_.conn, kEndClaim).bind_text(1, id).bind_text(2, date).run();
}

// Both ends are kept: from 100 to 200, claims at 100 and 200 stay while 99 and 201 go. If `from`
// exceeds `to`, the range is empty and every claim is dropped.
Status ClaimWrites::drop_outside(int64_t from, int64_t to) {
  return Statement(w_.conn, kDropClaimsOutside).bind_int64(1, from).bind_int64(2, to).run();
}

}  // namespace quillory::store
