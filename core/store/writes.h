#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "quillory/db.h"
#include "quillory/models.h"
#include "quillory/rates.h"
#include "store/schema.h"
#include "store/statement.h"

// Every write of a row of the store: one small set of writes per table,
// which the store's operations call instead of running an INSERT, UPDATE or
// DELETE of their own. Each write knows the key of the rows it writes, the
// fields it writes and the store's clock; this is the one place per table
// where a change can be noted as it is made, which sync between machines
// will do. Each set keeps its statements prepared once and reuses them for
// every row after, so an import's thousands of rows compile each once.
// REQUIRES of every write: the store's lock is held (and, where several
// writes must land together, the caller's transaction is open).
namespace quillory::store {

// What every write has to hand: the connection, and the store whose clock
// (Database::now) dates a change.
struct Writer {
  sqlite3* conn;
  const Database& store;
};

// The writes every table has, built from its entry in kTables.
// Deletes every row (the wipe).
Status delete_all_rows(const Writer& w, const Table& table);
// For a table whose rows belong to a subscription and do not cascade:
// deletes the rows of subscription `id`, or those of no stored subscription.
Status delete_rows_of(const Writer& w, const Table& table, std::string_view id);
Status delete_orphan_rows(const Writer& w, const Table& table);

// subscriptions, keyed by id.
class SubscriptionWrites {
 public:
  explicit SubscriptionWrites(const Writer& w) : w_(w) {}
  // Every field of the record, the optional ones included.
  Status insert(const Subscription& s);
  // Every field but created_at, over the row of s.id; an unknown id changes
  // nothing.
  Status edit(const Subscription& s);
  // An import's record over the row of s.id, each field in the `left_out`
  // mask keeping the row's own value (subscription_statements().merge);
  // false, writing nothing, when no row has the id.
  AppResult<bool> merge(const Subscription& s, int64_t left_out);
  // Renewing: next_billing_date, billing_day and updated_at of the row of
  // s.id. Fails unless exactly one row changed (a trigger planted in the file
  // could undo or widen the update).
  Status renew(const Subscription& s);
  // The record and its rows in the tables that hold a subscription's rows
  // (kTables): by cascade, or here one table after the other.
  Status remove(std::string_view id);
  // A replacing import: overwrites every field of the row of s.id, created_at
  // included; false, writing nothing, when no row has the id.
  AppResult<bool> overwrite(const Subscription& s) { return merge(s, 0); }
  // Every record whose id is not in `kept` (an id that is no text included),
  // with its rows in the tables that cascade: what a replacing import did not
  // bring back. The records it brings back are overwritten in place instead,
  // so their payments and other rows stay. Then remove_orphans.
  Status remove_all_but(const std::set<std::string, std::less<>>& kept);
  // The rows of tables that do not cascade whose record is not stored.
  Status remove_orphans();

 private:
  Writer w_;
  std::optional<Statement> insert_, edit_, merge_, renew_, remove_;
};

// payments, keyed by (subscription_id, due_date).
class PaymentWrites {
 public:
  explicit PaymentWrites(const Writer& w) : w_(w) {}
  // Writes the payment unless its bill has one already: true when written.
  AppResult<bool> add_if_absent(const Payment& p);
  // Writes the payment, replacing the one its bill had.
  Status put(const Payment& p);
  // Removes the payment of the bill, if there is one.
  Status remove(std::string_view id, std::string_view due_date);
  // Removes the payment of the bill if it is still the one renewing wrote at
  // `stamp`: paid, without a note, created and last changed at `stamp`. One
  // the user recorded or changed is kept.
  Status remove_renewed(std::string_view id, std::string_view due_date, std::string_view stamp);

 private:
  Writer w_;
  std::optional<Statement> add_, put_, remove_, remove_renewed_;
};

// price_changes, keyed by (subscription_id, effective_from).
class PriceChangeWrites {
 public:
  explicit PriceChangeWrites(const Writer& w) : w_(w) {}
  // Writes the change, replacing the one of the same record and date.
  Status put(const PriceChange& c);
  // Removes the change of the record from that date, if there is one.
  Status remove(std::string_view id, std::string_view effective_from);

 private:
  Writer w_;
  std::optional<Statement> put_, remove_;
};

// settings, keyed by key.
class SettingWrites {
 public:
  explicit SettingWrites(const Writer& w) : w_(w) {}
  // Writes the row, replacing the value it had.
  Status put(std::string_view key, std::string_view value);
  // Writes the row unless it holds `value` already: true when it changed.
  // One statement, so of two callers writing the same value only one sees a
  // change.
  AppResult<bool> put_if_changed(std::string_view key, std::string_view value);
  // Removes the row, if there is one: the setting goes back to its default.
  Status remove(std::string_view key);

 private:
  Writer w_;
  std::optional<Statement> put_, put_if_changed_, remove_;
};

// master_key, its one row (id 1).
class MasterKeyWrites {
 public:
  explicit MasterKeyWrites(const Writer& w) : w_(w) {}
  // Writes the row, replacing the one there was.
  Status put(const MasterKeyRow& row);

 private:
  Writer w_;
};

// exchange_rates, keyed by code.
class RateWrites {
 public:
  explicit RateWrites(const Writer& w) : w_(w) {}
  // Writes the rate of r.code, replacing the one there was.
  Status put(const rates::Rate& r);
  // Removes every rate typed in by hand (source "manual").
  Status remove_manual();

 private:
  Writer w_;
  std::optional<Statement> put_;
};

// announced_reminders, keyed by (subscription_id, billing_date).
class AnnouncedWrites {
 public:
  explicit AnnouncedWrites(const Writer& w) : w_(w) {}
  // Records `lead` as announced at `announced_at` for the deadline `date` of
  // record `id`, unless a nearer lead is recorded already; a record that is
  // not stored gets no entry.
  Status record(std::string_view id, std::string_view date, std::string_view announced_at,
                int64_t lead);
  // Drops the entries of deadlines before `date`.
  Status drop_before(std::string_view date);

 private:
  Writer w_;
  std::optional<Statement> record_;
};

// reminder_claims, keyed by (subscription_id, billing_date).
class ClaimWrites {
 public:
  explicit ClaimWrites(const Writer& w) : w_(w) {}
  // Claims the deadline `date` of record `id` at `claimed_at` (seconds):
  // false, writing nothing, when it is claimed already.
  AppResult<bool> claim(std::string_view id, std::string_view date, int64_t claimed_at);
  // Ends the claim, if there is one.
  Status end(std::string_view id, std::string_view date);
  // Drops every claim not made from `from` to `to` (seconds, both included).
  Status drop_outside(int64_t from, int64_t to);

 private:
  Writer w_;
  std::optional<Statement> claim_, end_;
};

}  // namespace quillory::store
