// The backup: the whole store written as one object and read back
// (Database::export_backup, import_backup), and the payments as CSV. The rows
// are written by the tables' writes (store/writes.h).
#include <string>
#include <utility>
#include <vector>

#include "backup_settings.h"
#include "quillory/db.h"
#include "quillory/json.h"
#include "quillory/transfer.h"
#include "store/connection.h"
#include "store/listed_records.h"
#include "store/payments.h"
#include "store/schema.h"
#include "store/settings.h"
#include "store/statement.h"
#include "store/subscription_rows.h"
#include "store/subscription_sql.h"
#include "store/writes.h"

namespace quillory {
namespace {

using store::Statement;

// read_payment reads these nine columns by position, 0 to 8. kPaymentsWithNames must keep the same
// order and adds the name as column 9.
constexpr char kBackupPayments[] =
    "SELECT subscription_id, due_date, paid_on, amount, currency, status, note, created_at, "
    "updated_at FROM payments ORDER BY subscription_id, due_date";
// Oldest bill first, then by record: a ledger as a spreadsheet reads it.
constexpr char kPaymentsWithNames[] =
    "SELECT p.subscription_id, p.due_date, p.paid_on, p.amount, p.currency, p.status, p.note, "
    "p.created_at, p.updated_at, s.name FROM payments p LEFT JOIN subscriptions s "
    "ON s.id = p.subscription_id ORDER BY p.due_date, p.subscription_id";
constexpr char kGetSetting[] = "SELECT value FROM settings WHERE key = ?1";
constexpr char kManualRates[] =
    "SELECT code, per_eur, as_of FROM exchange_rates WHERE source = 'manual' ORDER BY code";
constexpr char kSubscriptionExists[] = "SELECT 1 FROM subscriptions WHERE id = ?1";

// n counts from 1 in the file's order. The id is written as a JSON string, so quotes or control
// characters in it stay visible.
std::string unknown_payment_record(size_t n, const std::string& id) {
  return "第 " + std::to_string(n) + " 条付款的记录 " + json_text::quoted(id) +
         " 既不在文件中，也不在已存的记录中";
}
// Shares its signature with unknown_payment_record, since import_backup passes either one as a
// function pointer and calls it only when a row is refused.
std::string unknown_price_change_record(size_t n, const std::string& id) {
  return "第 " + std::to_string(n) + " 条价格变动的记录 " + json_text::quoted(id) +
         " 既不在文件中，也不在已存的记录中";
}

// How many rows one operation writes before its time limit starts afresh.
constexpr size_t kRowsPerTimeLimit = 4096;

// A payment as the store holds it, read as this program writes it.
bool read_payment(const Statement& stmt, Payment& p) {
  // Reading stops at the first column that fails, leaving p partly new and partly from the row
  // before, so p may be used only after true. Both exports leave out a row that gives false and go
  // on.
  return stmt.read_text(0, p.subscription_id) && stmt.read_text(1, p.due_date) &&
         stmt.read_text(2, p.paid_on) && stmt.read_double(3, p.amount) &&
         stmt.read_text(4, p.currency) && stmt.read_text(5, p.status) &&
         stmt.read_text(6, p.note) && stmt.read_text(7, p.created_at) &&
         stmt.read_text(8, p.updated_at) && !payment_problem(p);
}

// Gives null for an unknown name, which import_backup turns into a database error.
const store::Table* table_named(std::string_view name) {
  for (const store::Table& t : store::kTables) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// Writes the backup's settings, compact, into `w`. REQUIRES: the lock is held.
void write_settings(sqlite3* conn, json_text::Writer& w) {
  // Settings marked always are taken from this struct, the others from their stored rows.
  const AppSettings page = store::read_app_settings(conn);
  Statement get(conn, kGetSetting);
  std::string row;
  w.begin_object();
  for (const backup::Setting& setting : backup::kSettings) {
    if (setting.always) {
      if (setting.key == "auto_lock_minutes") {
        row = std::to_string(page.auto_lock_minutes);
      } else if (setting.key == "remind_days") {
        row = std::to_string(page.remind_days);
      } else {
        // Any remaining always setting is taken to be the default currency, so a new one needs its
        // own branch above or it would be exported with the currency's value.
        row = page.default_currency;
      }
    } else {
      get.reset();
      auto found = get.bind_text(1, setting.key).step();
      // Without a stored row the key is left out rather than written as null; a replacing import
      // of the file then leaves that setting at its default.
      if (!found.ok() || !found.value() || !get.read_text(0, row)) continue;
    }
    // Built apart from the writer, so a value that append_value refuses does not leave a key
    // without a value behind.
    std::string value;
    if (!backup::append_value(value, setting, row)) continue;
    w.key(setting.key);
    w.value() += value;
  }
  w.key(backup::kManualRates);
  w.begin_array();
  Statement rates(conn, kManualRates);
  rates::Rate r;
  // The query does not select the source, but the check below receives the whole rate, so it is
  // set once here for all rows.
  r.source = "manual";
  (void)rates.for_each_row([&] {
    if (rates.read_text(0, r.code) && rates.read_double(1, r.per_eur) &&
        rates.read_text(2, r.as_of) && backup::is_storable_manual_rate(r)) {
      backup::append_manual_rate(w.value(), r);
    }
  });
  w.end_array();
  w.end_object();
}

}  // namespace

AppResult<std::string> Database::export_backup() {
  auto lock = impl_->begin();
  sqlite3* conn = impl_->conn;
  // Read before BEGIN, so a failure here leaves no transaction open.
  auto clock = store::read_clock(now());
  if (!clock.ok()) return fail(std::move(clock).error());
  // One read transaction: every table as it stood at one moment, whatever
  // another program writes meanwhile.
  if (Status st = store::exec_batch(conn, "BEGIN"); !st.ok()) return fail(std::move(st).error());
  std::string compact;
  // An early return inside the lambda ends only the reading; the code after it still commits or
  // rolls back. The statements are local to the lambda, so they are gone before COMMIT runs.
  Status read = [&]() -> Status {
    json_text::Writer w(compact);
    w.begin_object();
    w.key("format"); w.string(backup::kFormat);
    w.key("version"); w.number(int32_t{backup::kVersion});
    w.key("exported_at"); w.string(clock.value().stamp);

    w.key("subscriptions");
    Statement list(conn, store::subscription_statements().list);
    SubscriptionListEncoder records(/*pretty=*/false,
                                    store::query_count(conn, store::kCountSubscriptions));
    Subscription s;
    if (Status st = list.for_each_row([&] {
          // A row that cannot be read as a record is skipped, but a failed step ends the export,
          // so a list cut short does not pass for a full backup.
          if (store::read_subscription(list, s)) records.add(s);
        });
        !st.ok()) {
      return st;
    }
    w.value() += records.finish();

    w.key("payments");
    w.begin_array();
    Statement payments(conn, kBackupPayments);
    Payment p;
    if (Status st = payments.for_each_row([&] {
          if (read_payment(payments, p)) w.value() += to_json(p);
        });
        !st.ok()) {
      return st;
    }
    w.end_array();

    w.key("price_changes");
    w.begin_array();
    auto changes = store::read_price_changes(conn, std::nullopt);
    if (!changes.ok()) return fail(std::move(changes).error());
    for (const PriceChange& c : changes.value()) w.value() += to_row_json(c);
    w.end_array();

    w.key("settings");
    write_settings(conn, w);
    w.end_object();
    return {};
  }();
  if (read.ok()) read = store::exec_batch(conn, "COMMIT");
  // Covers a failed COMMIT as well as a failed read. Either way the transaction must not stay open
  // on a connection that later calls use again.
  if (!read.ok()) {
    store::roll_back(conn);
    return fail(std::move(read).error());
  }
  // Indenting waits until the transaction has ended, so it does not lengthen the time the snapshot
  // is held.
  return json_text::pretty(compact);
}

// Writes the records first, then price changes, payments and settings, all in one transaction. The
// order matters: rows that name a record are checked against the subscriptions table, which by
// then holds the file's records and, when merging, the stored ones that were kept. The later
// sections are optional, and the step for an absent one is passed over.
AppResult<ImportCounts> Database::import_backup(const Backup& backup, ImportMode mode) {
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return fail(std::move(here).error());
  sqlite3* conn = impl_->conn;
  const bool replace = mode == ImportMode::kReplace;
  const store::Writer writer{conn, *this};
  ImportCounts counts;
  Status written = store::in_transaction(conn, [&]() -> Status {
    store::Listed records(backup.subscriptions);
    if (Status st = write_imported(records, mode, /*note_changes=*/false, counts); !st.ok()) {
      return st;
    }
    // A row of a record neither brought nor kept is refused, naming both.
    // After a replacing import the store holds exactly the file's records.
    Statement known(conn, kSubscriptionExists);
    using Unknown = std::string (*)(size_t, const std::string&);
    auto refuse_unknown = [&](size_t n, Unknown unknown, const std::string& id) -> Status {
      // One prepared statement serves all the rows, so it is reset before the next id is bound.
      known.reset();
      auto found = known.bind_text(1, id).step();
      if (!found.ok()) return fail(std::move(found).error());
      if (found.value()) return {};
      return fail(AppError::import_refused(unknown(n, id)));
    };
    // Each row after the records, checked and written; `replace` empties
    // the table first.
    auto write_rows = [&](const auto& rows, std::string_view table, Unknown unknown,
                          auto put) -> Status {
      impl_->restart_time_limit();
      // An empty list in the file still empties the table when replacing, unlike an absent one,
      // for which write_rows is not called. The emptying must come before the first put, or it
      // would erase imported rows.
      if (replace) {
        const store::Table* emptied = table_named(table);
        if (emptied == nullptr) return fail(AppError::database("no table " + std::string(table)));
        if (Status st = store::delete_all_rows(writer, *emptied); !st.ok()) return st;
      }
      for (size_t i = 0; i < rows.size(); ++i) {
        // The message gives places from 1, so index 0 is reported as row 1.
        if (Status st = refuse_unknown(i + 1, unknown, rows[i].subscription_id); !st.ok()) {
          return st;
        }
        if (Status st = put(rows[i]); !st.ok()) return st;
        // Restarts after rows 4096, 8192 and so on, so the limit bounds a batch of rows and not
        // the size of the file.
        if ((i + 1) % kRowsPerTimeLimit == 0) impl_->restart_time_limit();
      }
      return {};
    };
    if (backup.price_changes) {
      store::PriceChangeWrites changes(writer);
      if (Status st = write_rows(*backup.price_changes, "price_changes", unknown_price_change_record,
                                 [&](const PriceChange& c) { return changes.put(c); });
          !st.ok()) {
        return st;
      }
      // Reached only when every put succeeded, so this is the number of entries the file brought.
      counts.price_changes = static_cast<int64_t>(backup.price_changes->size());
    }
    if (backup.payments) {
      store::PaymentWrites payments(writer);
      if (Status st = write_rows(*backup.payments, "payments", unknown_payment_record,
                                 [&](const Payment& p) { return payments.put(p); });
          !st.ok()) {
        return st;
      }
      counts.payments = static_cast<int64_t>(backup.payments->size());
    }
    if (backup.settings) {
      store::SettingWrites settings(writer);
      if (replace) {
        // The settings the file leaves out go back to their defaults.
        for (const backup::Setting& setting : backup::kSettings) {
          // Removes each known key, even those the file sets, so it must run before the puts
          // below. When merging, keys the file does not name are left as they are.
          if (Status st = settings.remove(setting.key); !st.ok()) return st;
        }
      }
      for (const auto& [key, value] : backup.settings->rows) {
        if (Status st = settings.put(key, value); !st.ok()) return st;
      }
      store::RateWrites rates(writer);
      if (replace) {
        // Also before the puts, so that a manual rate missing from the file does not outlive a
        // replacing import.
        if (Status st = rates.remove_manual(); !st.ok()) return st;
      }
      for (const rates::Rate& r : backup.settings->manual_rates) {
        if (Status st = rates.put(r); !st.ok()) return st;
      }
    }
    return {};
  });
  // counts may already hold figures from steps that ran before the failure, so only the error is
  // returned.
  if (!written.ok()) return fail(std::move(written).error());
  return counts;
}

AppResult<std::string> Database::export_payments_csv() {
  auto lock = impl_->begin();
  Statement stmt(impl_->conn, kPaymentsWithNames);
  // A statement that failed to prepare is reported before any text is built.
  if (Status st = stmt.status(); !st.ok()) return fail(std::move(st).error());
  std::string out;
  transfer::append_payments_csv_header(out);
  Payment p;
  std::string name;
  Status read = stmt.for_each_row([&] {
    if (!read_payment(stmt, p)) return;
    // The left join leaves the name null when a payment's record is gone. name is reused between
    // rows, so without the clear such a row would show the previous record's name.
    if (!stmt.read_text(9, name)) name.clear();
    transfer::append_payment_csv_row(out, p, name);
  });
  // Rows gathered before the failure are dropped with out, so the caller does not take a shortened
  // ledger for a whole one.
  if (!read.ok()) return fail(std::move(read).error());
  return out;
}

}  // namespace quillory
