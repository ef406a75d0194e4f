#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillory/dates.h"
#include "quillory/errors.h"
#include "quillory/history.h"
#include "quillory/import_records.h"
#include "quillory/models.h"
#include "quillory/rates.h"
#include "quillory/reminders.h"
#include "quillory/spending.h"

namespace quillory {

// The three texts of the master-key row, in column order.
struct MasterKeyRow {
  std::string salt;
  std::string verifier;
  std::string encrypted_data_key;

  bool operator==(const MasterKeyRow&) const = default;
};

// Reads the wall clock. The dashboard's renewal window is computed from it in
// the local time zone; tests put a fixed instant here.
using Clock = std::function<std::time_t()>;

// The only code that touches the SQLite file. One connection, serialised by
// one lock that every operation holds from its first statement to its last.
// Reads never fail outwards (unreadable values take defaults, unreadable rows
// are skipped); writes and the preparation of listing queries report SQLite's
// failure as AppError::Database.
class Database {
 public:
  // Opens (creating if missing) the file at `path`, switches it to WAL and
  // brings its schema to this version (a file of a later version is left as
  // it is). Missing parent directories are created 0700 and a new
  // file 0600; an existing file readable by others is narrowed to 0600. On failure the error is the text to print before exiting,
  // e.g. "Failed to open database: unable to open database file".
  static Result<std::unique_ptr<Database>, std::string> open(const std::string& path,
                                                             Clock clock = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The one clock of the program: the one given to open(), or the system's
  // without one. Every reading of "now" and "today" goes through here.
  std::time_t now() const;

  // False when the row is absent and also when it cannot be read.
  bool has_master_password();
  // Tells "no row" apart from "could not read": setup must not replace a
  // master password it merely failed to see.
  AppResult<bool> master_key_exists();
  std::optional<MasterKeyRow> get_master_key();
  Status save_master_key(const MasterKeyRow& row);

  Status create_subscription(const Subscription& s);
  AppResult<std::vector<Subscription>> get_all_subscriptions();
  // Never changes `id` or `created_at`; an unknown id changes nothing. When
  // the price, currency or cycle differ from the stored ones, the change is
  // recorded as holding from `price_from` (YYYY-MM-DD; empty: today's local
  // date). From today or before, the record takes the new terms now; from a
  // later date it keeps its own and renewing takes them (renew_subscription).
  // One transaction.
  Status update_subscription(const Subscription& s, const std::string& price_from = {});
  Status delete_subscription(const std::string& id);

  AppSettings get_settings();
  Status save_settings(const AppSettings& s);

  // Deletes every row of every table (the subscriptions, the settings, the
  // rates and the master-key row among them), in one transaction that
  // commits only when no row is left.
  Status wipe_all_data();
  // The listing as JSON text, encoded as the rows are read: the same rows in
  // the same order as get_all_subscriptions, without building the list.
  AppResult<std::string> get_all_subscriptions_json(bool pretty);
  // The listing as pretty JSON. Unlike the listing, a failure to step through
  // every row (a damaged file) fails the export: a backup that silently
  // lacks rows is lost data.
  AppResult<std::string> export_data();
  AppResult<DashboardStats> get_dashboard();
  // The active records whose billing date is before today's local date and
  // that renewing would move (a purchase made once is never overdue; a row
  // whose date or cycle cannot be read is left out), by billing date, then
  // name.
  AppResult<std::vector<Subscription>> get_overdue();
  // The spend of the active records per currency sign, per category and sign,
  // and per month for the twelve months from the current one (the local date
  // of the clock). One statement reads the rows; those whose currency or
  // category is not readable text are skipped, and the amounts are the
  // dashboard's (SQLite's numeric reading of the price, its monthly
  // equivalents).
  AppResult<Spending> get_spending();
  // What was paid for bills from `from` to `to` (both included; History):
  // the paid payments summed per sign, month, category and record, the
  // skipped ones counted, the billing dates active records passed unrenewed
  // before today without a payment, the price increases of the range, and
  // the sums converted at the stored rates. A stepping failure fails it.
  // REQUIRES: from <= to.
  AppResult<History> get_history(const dates::Date& from, const dates::Date& to);

  // Renewing: moves the record's billing date forward by whole cycles to the
  // first date after today's local date (dates::renewed) and sets updated_at
  // to the clock's time, in one transaction; nothing else of the record
  // changes. An active record's bills moved past are recorded paid in the
  // same transaction (at the price in effect, on their date or today when
  // that is ahead, stamped with the clock's time, without a note); a bill
  // that has a payment keeps it. Fails, writing nothing, for an unknown id
  // (AppError::not_found), and for a row that cannot be read or whose date or
  // cycle cannot be renewed.
  AppResult<Subscription> renew_subscription(const std::string& id);
  // Undoes a renewal: writes `before` (the record as it was before renewing)
  // back and removes the payments that renewing wrote for the bills it moved
  // past and that nobody changed since, in one transaction. Fails, changing
  // nothing, unless the stored record is what renewing `before` today gives
  // (but for updated_at): it changed since (AppError::cannot_undo).
  Status undo_renewal(const Subscription& before);

  // --- Price history ----------------------------------------------------------
  // The record's changes of terms, oldest first; rows that cannot be read are
  // left out.
  AppResult<std::vector<PriceChange>> get_price_changes(const std::string& id);
  // Every record's changes not taken yet, by record and date: those from a
  // date after its billing date, and the one in effect on that date when the
  // record does not have its terms (it waits for renewing). Rows that cannot
  // be read are left out.
  AppResult<std::vector<PriceChange>> get_upcoming_price_changes();
  // Removes the record's change from that date (a change announced by
  // mistake); an unknown one changes nothing.
  Status delete_price_change(const std::string& id, const std::string& effective_from);

  // --- Payments ---------------------------------------------------------------
  // The payments the query selects, newest bill first, by record for the same
  // date; rows that cannot be read are left out.
  AppResult<std::vector<Payment>> get_payments(const PaymentQuery& query);
  // Writes the payment of its bill, replacing the one there was. Fails for a
  // record that is not stored (AppError::not_found, naming it).
  Status save_payment(const Payment& payment);
  // Removes the payment of a bill; an unknown bill changes nothing.
  Status delete_payment(const std::string& id, const std::string& due_date);
  // Records as paid, at the price in effect, the bills of record `id` from
  // `from` (YYYY-MM-DD; empty: the record's started_on) up to its billing
  // date, not included, that have no payment yet, in one transaction; the
  // number written. Fails without either date (AppError::cannot_record_past).
  AppResult<int64_t> record_past_payments(const std::string& id, const std::string& from);

  // Every active record as an iCalendar text (calendar::Writer), stamped with
  // the clock's time; rows whose date or cycle cannot be read are left out.
  // Like the export, a failure to step through every row fails it.
  AppResult<std::string> export_calendar();

  // --- Reminders --------------------------------------------------------------
  // Each lead is announced once per record and deadline date
  // (reminders::due): the store keeps, per (record id, deadline date), the
  // nearest lead announced, and a lead no nearer than that is not announced
  // again. An entry the previous version wrote (without a lead) stands for the
  // record's remind_days. Deleting a record or wiping the store drops its
  // entries; a renewed or edited date is a new key.
  //
  // Several checkers may share the file (the timer's, a second one started by
  // hand, the open window's hourly check). Each takes what is due with
  // claim_due_reminders, which decides and claims in one write transaction: a
  // second checker waits for it and finds those reminders taken. The claimant
  // then sends its notification and records the claim as announced, or gives
  // it back when nothing could be sent. A claim neither recorded nor given back
  // (its checker ended in between) lapses after kReminderClaimLease.
  static constexpr std::chrono::minutes kReminderClaimLease{10};

  // The reminders due on `today` (reminders::due) that have not been
  // announced, in the listing's order. Reads only; claims are not
  // announcements.
  AppResult<std::vector<reminders::Reminder>> unannounced_due_reminders(const dates::Date& today);
  // The same list less what another checker has claimed and not given back,
  // claimed for this caller in the same transaction.
  AppResult<std::vector<reminders::Reminder>> claim_due_reminders(const dates::Date& today);
  // Records each reminder's lead as announced for its record and deadline and
  // ends its claim, in one transaction; a record deleted meanwhile is left
  // out. Entries for dates before today, which can never be due again, are
  // dropped.
  Status record_announced(const std::vector<reminders::Reminder>& due);
  // Gives claims back unannounced (the notification could not be sent), so
  // the next check takes them again.
  Status release_reminders(const std::vector<reminders::Reminder>& due);
  // The `reminder_notifications` setting: "off" when it says so, else "on"
  // (missing or unreadable included).
  std::string reminder_notifications();
  // REQUIRES: value is "on" or "off".
  Status save_reminder_notifications(std::string_view value);

  // Writes the records in one transaction: all of them or none. Replacing
  // deletes every subscription first (and counts every record as added);
  // otherwise a record whose id exists overwrites that row (updated), keeping
  // the row's own value of each field the record left out, and the others
  // are inserted as they stand (added). Settings and the master-key row are
  // never touched.
  AppResult<ImportCounts> import_subscriptions(const std::vector<ImportedRecord>& records,
                                               ImportMode mode);
  // The same for records that leave nothing out.
  AppResult<ImportCounts> import_subscriptions(const std::vector<Subscription>& records,
                                               ImportMode mode);
  // The same, with the records taken from `records` while they are written.
  AppResult<ImportCounts> import_subscriptions(RecordSource& records, ImportMode mode);
  // The listing as CSV (see transfer.h), failing as export_data fails.
  AppResult<std::string> export_csv();

  // --- The backup -------------------------------------------------------------
  // The whole store as one pretty JSON object (json_text::pretty), read in
  // one read transaction: {"format":"quillory-backup","version":1,
  // "exported_at" (the clock's time),"subscriptions" (each as export_data
  // writes it, in its order),"payments" (each as get_payments writes it, by
  // record, then billing date),"price_changes" (each row as to_row_json
  // writes it, by record, then date),"settings" (backup_settings.h: the
  // three always, the user's own choices when stored, "manual_rates")}. A
  // row that cannot be read as this program writes it is left out; a failure
  // to step through every row fails it, as it fails export_data. Never the
  // master password or the key.
  AppResult<std::string> export_backup();
  // Writes a backup in one transaction, all or nothing. Its records are
  // written as import_subscriptions writes them, except that a change of
  // terms is never noted: the backup's own changes are the history.
  // Replacing, then, makes each table the file has (payments, price_changes,
  // the settings it carries, the manual rates) exactly what the file holds;
  // merging writes each row over the one of its key (a bill; a record and
  // date; a setting; a rate's code) and keeps the others. Fails, writing
  // nothing, for a payment or change of a record that is neither in the file
  // nor stored (AppError::import_refused, naming it). The counts say how
  // many payments and changes were written when the file has them.
  AppResult<ImportCounts> import_backup(const Backup& backup, ImportMode mode);
  // The payments as CSV (transfer::append_payment_csv_row), each beside its
  // record's name (empty when the name cannot be read), by billing date,
  // then record; failing as export_data fails.
  AppResult<std::string> export_payments_csv();

  // --- Currencies, exchange rates and the language --------------------------
  // The main currency, every sign's code, the daily update switch and the
  // stored rates (rates::Currencies).
  AppResult<rates::Currencies> get_currencies();
  // Saves the main currency, the user's own sign -> code entries and the
  // switch; `rates` is ignored.
  Status save_currencies(const rates::Currencies& currencies);
  // Saves one rate (a manual one), replacing the stored rate of its code.
  Status save_rate(const rates::Rate& rate);
  // Saves the rates of a reference-rate file in one transaction: each
  // replaces the stored rate of its code; the other stored rates are kept.
  AppResult<rates::Imported> save_reference_rates(const rates::RateFile& file);
  // The `rates_auto_update` setting: "on" when it says so, else "off".
  std::string rates_auto_update();
  // The `language` setting: "zh-CN" or "en" when it says so, else "auto".
  std::string language();
  // REQUIRES: value is "auto", "zh-CN" or "en".
  Status save_language(std::string_view value);
  // The daily rate update's claim on the clock's local today: true when no
  // attempt was made today (and this one is now recorded, the `rates_checked`
  // setting), false when one was, by this checker or another.
  AppResult<bool> claim_rates_check();

  // How long one operation may run its statements before SQLite stops them
  // and the operation fails with "a statement ran too long and was stopped"
  // (a runaway trigger planted in the file, say). Waiting for another
  // program's lock does not count. Default: kDefaultTimeLimit.
  static constexpr std::chrono::milliseconds kDefaultTimeLimit{10'000};
  void set_time_limit(std::chrono::milliseconds limit);

 private:
  // The connection, its lock and time limit, and the file's identity
  // (store/connection.h).
  struct Impl;

  explicit Database(std::unique_ptr<Impl> impl);
  // The listing as JSON; with `every_row`, a stepping failure is an error
  // instead of the end of the list.
  AppResult<std::string> list_json(bool pretty, bool every_row);
  // The records of an import, written inside the caller's transaction, the
  // counts added to `counts`. With `note_changes`, a record whose terms the
  // file changes has the change recorded from today, as an edit without a
  // date does. REQUIRES: the lock is held and a transaction is open.
  Status write_imported(RecordSource& records, ImportMode mode, bool note_changes,
                        ImportCounts& counts);

  std::unique_ptr<Impl> impl_;
};

}  // namespace quillory
