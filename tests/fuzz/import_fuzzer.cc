// libFuzzer target over the import reader: the input is the text of a file
// to import (a JSON export, a CSV export, or anything else).
//
// Failures that stop the run: a crash or sanitizer report, an exception out
// of the reader, a failure text that is empty, spans lines or is not UTF-8,
// an accepted record with an id given twice or a price that is not finite;
// and accepted records that do not come back the same through either export
// (the CSV export and the JSON export, each read again). Every accepted text is also written to a store in memory
// holding two rows, in the mode the input's length picks; the counts must add
// up and the store must then hold exactly the records (replace) or the two
// rows beside the records added (merge).

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quillory/db.h"
#include "quillory/json.h"
#include "quillory/transfer.h"
#include "utf8.h"

namespace quillory {
namespace {

void expect(bool ok, const char* what, std::string_view detail) {
  if (ok) return;
  std::fprintf(stderr, "import fuzzer: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

const transfer::ImportDefaults kDefaults{"¥", 3, "2026-01-01T00:00:00.000Z"};

Database& store() {
  static Database* db = [] {
    auto opened = Database::open(":memory:");
    expect(opened.ok(), "cannot open a store in memory", opened.ok() ? "" : opened.error());
    return std::move(opened).value().release();
  }();
  return *db;
}

}  // namespace
}  // namespace quillory

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillory;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = transfer::read_import(text, kDefaults);
  if (!read) {
    const std::string& m = read.error();
    expect(!m.empty(), "an empty failure text", m);
    expect(m.find('\n') == std::string::npos, "a failure text on several lines", m);
    expect(utf8::is_valid(m), "a failure text that is not UTF-8", m);
    return 0;
  }
  const std::vector<Subscription>& records = read.value();
  std::set<std::string> ids;
  for (const Subscription& s : records) {
    expect(std::isfinite(s.price), "a price that is not finite accepted", s.name);
    expect(ids.insert(s.id).second, "an id accepted twice", s.id);
  }
  for (const std::string& again : {transfer::to_csv(records), to_pretty_json(records)}) {
    auto back = transfer::read_import(again, kDefaults);
    expect(back.ok(), "an export of accepted records does not import",
           back.ok() ? again : back.error());
    expect(back.value() == records, "records that change through an export", again);
  }

  Database& db = store();
  static const std::vector<Subscription> kStart = [] {
    auto start = transfer::read_import(
        "name,price,cycle,next_billing_date,id\r\nA,1,weekly,2026-01-01,a\r\n"
        "B,2,yearly,2026-02-02,b\r\n",
        kDefaults);
    expect(start.ok(), "the starting rows do not read", start.ok() ? "" : start.error());
    return std::move(start).value();
  }();
  expect(db.import_subscriptions(kStart, ImportMode::kReplace).ok(), "resetting the store failed", "");
  const ImportMode mode = size % 2 == 0 ? ImportMode::kReplace : ImportMode::kMerge;
  auto counts = db.import_subscriptions(records, mode);
  expect(counts.ok(), "an import into the store failed", counts.ok() ? "" : counts.error().display());
  expect(static_cast<size_t>(counts.value().added + counts.value().updated) == records.size(),
         "the counts do not add up to the records", "");
  auto listed = db.get_all_subscriptions();
  expect(listed.ok(), "listing the store failed", "");
  const size_t expected = mode == ImportMode::kReplace
                              ? records.size()
                              : kStart.size() + static_cast<size_t>(counts.value().added);
  expect(listed.value().size() == expected, "the store holds another number of rows", "");
  return 0;
}
