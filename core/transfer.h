#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models.h"
#include "result.h"

// Moving the list in and out: the CSV export, and the reader of an import,
// which takes the JSON export or the CSV export back.
namespace quillory::transfer {

// The largest file text an import reads.
inline constexpr size_t kMaxImportBytes = size_t{64} << 20;

// --- CSV export ---------------------------------------------------------------
// RFC 4180 with CRLF line ends, UTF-8 behind a byte-order mark, a header row of
// the twelve field names in declaration order, and a thirteenth column
// billing_day when some record has one (empty for the others). A field is quoted when it holds
// a comma, a quote or a line break, and an empty text is written as "" (an
// unquoted empty cell reads back as a field left out). A text a spreadsheet
// would run as a formula (one starting with =, +, -, @, a tab or a carriage
// return) gets a leading apostrophe, and so does a text that really starts
// with one: the reader drops exactly one. Numbers are written as the JSON
// encoder writes them, so they read back as the same double.

// The byte-order mark and the header row.
void append_csv_header(std::string& out, bool billing_day = false);
void append_csv_record(std::string& out, const Subscription& s, bool billing_day = false);
std::string to_csv(const std::vector<Subscription>& list);

// --- Import -----------------------------------------------------------------

enum class ImportMode { kMerge, kReplace };

// What a record takes for a field the file leaves out.
struct ImportDefaults {
  std::string currency;
  int32_t remind_days = 0;
  // The created_at and updated_at of a record without them.
  std::string now;
};

// Reads the text of an import: a JSON array of subscriptions (what the JSON
// export writes) or a CSV file (what the CSV export writes), told apart by
// content. Every record passes subscription_from_json and has a known cycle
// and status, a real next billing date and an id no other record of the file
// has. Left-out fields take `defaults`: created_at and updated_at, remind_days,
// currency, status ("active"), category ("其他") and notes (""); a CSV record
// without an id gets a new one. The first failure is the answer, e.g.
// "第 3 条记录无效: missing field `name`" (a CSV's records also name their
// line).
Result<std::vector<Subscription>, std::string> read_import(std::string_view text,
                                                           const ImportDefaults& defaults);

// The same, handing each record to `take` as soon as it is read and checked,
// in file order; the number of records, or the first failure (the records
// before it have been handed on).
using RecordSink = std::function<void(Subscription&&)>;
Result<size_t, std::string> read_import(std::string_view text, const ImportDefaults& defaults,
                                        const RecordSink& take);

// A random id in the interface's form: 36 characters of a version-4 UUID.
Result<std::string, std::string> new_id();

// The current UTC instant as YYYY-MM-DDTHH:MM:SS.sssZ.
std::string now_timestamp();

}  // namespace quillory::transfer
