#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillory/db.h"
#include "quillory/import_records.h"
#include "quillory/json.h"
#include "quillory/models.h"
#include "quillory/result.h"

// Moving the list in and out: the CSV export, and the reader of an import,
// which takes the JSON export or the CSV export back.
namespace quillory::transfer {

// The largest file text an import reads.
inline constexpr size_t kMaxImportBytes = size_t{64} << 20;

// --- CSV export ---------------------------------------------------------------
// RFC 4180 with CRLF line ends, UTF-8 behind a byte-order mark, a header row of
// the twelve field names in declaration order, and after them a column for
// each optional field (billing_day, trial_ends, notice_days, extra_reminders)
// that some record has (empty for the others; the leads joined by spaces,
// "30 7 1"). A field is quoted when it holds a comma, a quote or a line break,
// and an empty text is written as "" (an unquoted empty cell reads back as a
// field left out). Numbers are written as the JSON encoder writes them, so
// they read back as the same double.
//
// A text cell gets a leading apostrophe, which the reader drops (exactly one),
// when it
//   - starts with one itself;
//   - would run as a formula in a spreadsheet: it starts with =, +, -, @, a
//     tab or a carriage return, or with =, +, -, @ or their full-width forms
//     after spaces or no-break spaces;
//   - is a cycle, status or date the reader would take for a
//     spreadsheet's spelling and convert (每月, Monthly, p3m, 2027/1/5): the
//     reader converts only cells without the apostrophe, so the text comes
//     back as it is.

// The optional fields `s` has a value for: bit j for
// kOptionalSubscriptionFields[j]. A CSV of several records has the columns
// of any of them.
uint32_t optional_columns(const Subscription& s);
// The byte-order mark and the header row, with the optional columns
// `optional` (as optional_columns gives them).
void append_csv_header(std::string& out, uint32_t optional = 0);
void append_csv_record(std::string& out, const Subscription& s, uint32_t optional = 0);
std::string to_csv(const std::vector<Subscription>& list);

// --- Payments CSV -------------------------------------------------------------
// The payments for a spreadsheet, as the records' CSV is written: UTF-8
// behind a byte-order mark, CRLF, a header row of subscription_id, name (the
// record's), due_date, paid_on, amount, currency, status, note, created_at
// and updated_at, and every text cell quoted and guarded by an apostrophe as
// a record's text cell is.
void append_payments_csv_header(std::string& out);
void append_payment_csv_row(std::string& out, const Payment& p, std::string_view name);

// --- Import -----------------------------------------------------------------

// What a record takes for a field the file leaves out.
struct ImportDefaults {
  std::string currency;
  int32_t remind_days = 0;
  // The created_at and updated_at of a record without them.
  std::string now;
};

// Reads the text of an import: a JSON array of subscriptions (what the JSON
// export writes) or a CSV file (what the CSV export writes, or a spreadsheet
// saves), told apart by content. Every record passes subscription_from_json
// and has an id no other record of the file has; nothing else is checked, so
// whatever an export wrote reads back exactly. Left-out fields take
// `defaults`: created_at and updated_at, remind_days, currency, status
// ("active"), category ("其他") and notes (""); a CSV record without an id
// gets a new one. The optional keys a JSON record lacks, and those a CSV
// record leaves empty, are none; those of a CSV without their column are
// left out (a merge keeps the stored value). The first failure is the answer, e.g. "第 3 条记录无效:
// missing field `name`" (a CSV's records also name their line).
//
// CSV as spreadsheets save it is read too: cells separated by semicolons or
// tabs (the header's separator), header names in any case, empty columns after
// the last named one, and, in cells without the leading apostrophe, the
// interface's labels for cycles (每周, 每月, 每季度, 每半年, 每年, 一次性,
// 每 3 个月, 每 28 天…) and statuses (活跃, 暂停, 已取消), cycle and status
// names in any case, dates written Y/M/D with /, . or - and one-digit months
// and days (2027/1/5), a price with a decimal comma (12,5) and reminder leads
// separated by commas or semicolons. A JSON file is read exactly as written.
//
// The reading keeps its memory near the size of the text: a CSV record is cut
// off past the header's width, the header past its known columns and a margin,
// and a JSON record past kMaxJsonDepth levels or kMaxElementValues values.
Result<std::vector<Subscription>, std::string> read_import(std::string_view text,
                                                           const ImportDefaults& defaults);

// The same, handing each record to `take` as soon as it is read and checked,
// in file order, with the fields the file left out; the number of records, or
// the first failure (the records before it have been handed on).
using RecordSink = std::function<void(ImportedRecord&&)>;
Result<size_t, std::string> read_import(std::string_view text, const ImportDefaults& defaults,
                                        const RecordSink& take);

// Reads a backup (export_backup's text: an object whose "format" is
// "quillory-backup"): its records as a JSON array's are read (the same
// defaults, the same failures), each payment by payment_from_json and each
// change of terms by price_change_from_json, and the settings (see
// backup_settings.h). Nothing when the text is no backup (any other object,
// or no object): the caller reads it as before. A backup of another version
// is refused ("备份文件的版本 2 不受支持（本程序读取版本 1）"), and so is a bad
// row, naming it and the field ("第 2 条付款无效: invalid value: …").
Result<std::optional<Backup>, std::string> read_backup(std::string_view text,
                                                       const ImportDefaults& defaults);

// A random id in the interface's form: 36 characters of a version-4 UUID.
Result<std::string, std::string> new_id();

// The instant `t` as YYYY-MM-DDTHH:MM:SS.sssZ (UTC): the time an import gives
// records without one. The milliseconds are the system clock's while it reads
// the second `t`, else 000, so a store on the system clock stamps to the
// millisecond and one on a fixed clock stamps exactly that second.
std::string timestamp_at(std::time_t t);

}  // namespace quillory::transfer
