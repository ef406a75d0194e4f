#pragma once

#include <sqlite3.h>

#include <string_view>

#include "quillory/errors.h"

// The store's tables, each named once, and the schema's versions. Private to
// core/store.
namespace quillory::store {

// The schema's version this program writes: the number of steps below. The
// file keeps the version it has reached in PRAGMA user_version; files written
// before there was a version say 0, whatever they hold.
inline constexpr int kSchemaVersion = 9;

// One table of the store. The schema, the wipe, the check that the wipe left
// no row, and the removal of a subscription's rows are all built from
// kTables: a table added later is added there, with the step that adds it.
// A table of the user's own data also joins the backup under its own key
// (store/backup.cc writes it, transfer::read_backup reads it back).
struct Table {
  std::string_view name;
  // Creates the table and its indexes as its step made them (columns added
  // by later steps are in kAddedColumns). IF NOT EXISTS: files written before
  // there was a version may have it already.
  std::string_view create;
  // The step that adds it.
  int step;
  // The column that holds the id of the subscription a row belongs to, or
  // empty: such rows go when their subscription goes.
  std::string_view subscription_column;
  // True when the table's key on subscription_column is declared
  // REFERENCES subscriptions(id) ON DELETE CASCADE, so SQLite removes the
  // rows itself. A table made before that cannot gain the reference (a step
  // only adds), and deleting a subscription deletes its rows there by name.
  bool cascades;
  // Whether its rows travel to other machines is said here once sync comes.
};

inline constexpr Table kTables[] = {
    {"master_key",
     "CREATE TABLE IF NOT EXISTS master_key ("
     "id INTEGER PRIMARY KEY CHECK(id = 1), "
     "salt TEXT NOT NULL, "
     "verifier TEXT NOT NULL, "
     "encrypted_data_key TEXT NOT NULL);",
     1, "", false},
    {"subscriptions",
     "CREATE TABLE IF NOT EXISTS subscriptions ("
     "id TEXT PRIMARY KEY, "
     "name TEXT NOT NULL, "
     "category TEXT NOT NULL DEFAULT '其他', "
     "price REAL NOT NULL DEFAULT 0, "
     "cycle TEXT NOT NULL DEFAULT 'monthly', "
     "currency TEXT NOT NULL DEFAULT '¥', "
     "next_billing_date TEXT NOT NULL, "
     "remind_days INTEGER NOT NULL DEFAULT 3, "
     "status TEXT NOT NULL DEFAULT 'active', "
     "notes TEXT NOT NULL DEFAULT '', "
     "created_at TEXT NOT NULL, "
     "updated_at TEXT NOT NULL);"
     "CREATE INDEX IF NOT EXISTS idx_sub_category ON subscriptions(category);"
     "CREATE INDEX IF NOT EXISTS idx_sub_status ON subscriptions(status);"
     "CREATE INDEX IF NOT EXISTS idx_sub_next_billing ON subscriptions(next_billing_date);",
     1, "", false},
    {"settings",
     "CREATE TABLE IF NOT EXISTS settings ("
     "key TEXT PRIMARY KEY, "
     "value TEXT NOT NULL);",
     1, "", false},
    // What the reminders announced: one row per (record, deadline date).
    {"announced_reminders",
     "CREATE TABLE IF NOT EXISTS announced_reminders ("
     "subscription_id TEXT NOT NULL, "
     "billing_date TEXT NOT NULL, "
     "announced_at TEXT NOT NULL, "
     "PRIMARY KEY (subscription_id, billing_date));",
     2, "subscription_id", false},
    // What a checker has taken to announce and not yet recorded or given
    // back, with the clock's time of the claim in seconds. The claim is the
    // checker's, not the record's: it ends it itself or lets it lapse, so a
    // claim outlives a record deleted meanwhile and no second checker takes
    // the same reminder while the first is sending it.
    {"reminder_claims",
     "CREATE TABLE IF NOT EXISTS reminder_claims ("
     "subscription_id TEXT NOT NULL, "
     "billing_date TEXT NOT NULL, "
     "claimed_at INTEGER NOT NULL, "
     "PRIMARY KEY (subscription_id, billing_date));",
     3, "", false},
    // How many units of each currency one euro buys (the euro itself is 1 and
    // has no row), the day the rate is for and where it came from.
    {"exchange_rates",
     "CREATE TABLE IF NOT EXISTS exchange_rates ("
     "code TEXT PRIMARY KEY, "
     "per_eur REAL NOT NULL, "
     "as_of TEXT NOT NULL, "
     "source TEXT NOT NULL);",
     6, "", false},
    // What was paid: one row per bill (record, billing date), so the same bill
    // recorded twice stays one row. Listed by billing date across records.
    {"payments",
     "CREATE TABLE IF NOT EXISTS payments ("
     "subscription_id TEXT NOT NULL REFERENCES subscriptions(id) ON DELETE CASCADE, "
     "due_date TEXT NOT NULL, "
     "paid_on TEXT NOT NULL, "
     "amount REAL NOT NULL, "
     "currency TEXT NOT NULL, "
     "status TEXT NOT NULL, "
     "note TEXT NOT NULL DEFAULT '', "
     "created_at TEXT NOT NULL, "
     "updated_at TEXT NOT NULL, "
     "PRIMARY KEY (subscription_id, due_date));"
     "CREATE INDEX IF NOT EXISTS idx_payments_due ON payments(due_date);",
     7, "subscription_id", true},
    // How a record's terms moved: one row per (record, date from which the
    // terms hold), with the terms in effect before it.
    {"price_changes",
     "CREATE TABLE IF NOT EXISTS price_changes ("
     "subscription_id TEXT NOT NULL REFERENCES subscriptions(id) ON DELETE CASCADE, "
     "effective_from TEXT NOT NULL, "
     "price REAL NOT NULL, "
     "currency TEXT NOT NULL, "
     "cycle TEXT NOT NULL, "
     "before_price REAL NOT NULL, "
     "before_currency TEXT NOT NULL, "
     "before_cycle TEXT NOT NULL, "
     "PRIMARY KEY (subscription_id, effective_from));",
     9, "subscription_id", true},
};

// A nullable column that a step adds to a table of an earlier step: the
// record's optional fields (NULL where the record has no value) and the
// nearest lead a reminder announced (NULL in entries written before there
// were several leads: the record's remind_days). Earlier versions name their
// columns in every statement, so they read and write a file that has these
// as before (their inserts leave them NULL, and an anchor their edits leave
// behind no longer fits the date and is read as none).
struct AddedColumn {
  std::string_view table, name, type;
  int step;
};

inline constexpr AddedColumn kAddedColumns[] = {
    {"subscriptions", "billing_day", "INTEGER", 4},
    {"subscriptions", "trial_ends", "TEXT", 5},
    {"subscriptions", "notice_days", "INTEGER", 5},
    {"subscriptions", "extra_reminders", "TEXT", 5},
    {"announced_reminders", "lead", "INTEGER", 5},
    {"subscriptions", "started_on", "TEXT", 8},
};

// Brings the file to kSchemaVersion: every step after the file's version, in
// order, and the new version, in one transaction. Each step looks before it
// adds, as files written before there was a version may have some of it. A
// file at this version or a later one is only read (what a later version
// added is left alone and unused), so a read-only file still opens; so does
// a read-only file of an earlier version that already has everything.
Status upgrade_schema(sqlite3* conn);

}  // namespace quillory::store
