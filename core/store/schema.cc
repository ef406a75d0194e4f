// The schema's steps: what each adds, how a file takes the steps it lacks.
#include "store/schema.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "store/statement.h"
#include "subscription_fields.h"

namespace quillory::store {
namespace {

constexpr char kGetVersion[] = "PRAGMA user_version";

// Every optional field of a record is stored in a column a step adds.
consteval bool every_optional_field_has_a_column() {
  for (const OptionalSubscriptionField& f : kOptionalSubscriptionFields) {
    const std::string_view type = f.type == FieldType::kInt32 ? "INTEGER" : "TEXT";
    if (std::none_of(std::begin(kAddedColumns), std::end(kAddedColumns), [&](const AddedColumn& c) {
          return c.table == "subscriptions" && c.name == f.name && c.type == type;
        })) {
      return false;
    }
  }
  return true;
}
static_assert(every_optional_field_has_a_column());

// Every step adds something, and nothing is added past the last.
consteval bool steps_are_numbered_in_order() {
  for (int step = 1; step <= kSchemaVersion; ++step) {
    const bool table = std::any_of(std::begin(kTables), std::end(kTables),
                                   [&](const Table& t) { return t.step == step; });
    const bool column = std::any_of(std::begin(kAddedColumns), std::end(kAddedColumns),
                                    [&](const AddedColumn& c) { return c.step == step; });
    if (!table && !column) return false;
  }
  return std::all_of(std::begin(kTables), std::end(kTables),
                     [](const Table& t) { return t.step >= 1 && t.step <= kSchemaVersion; }) &&
         std::all_of(std::begin(kAddedColumns), std::end(kAddedColumns),
                     [](const AddedColumn& c) { return c.step >= 1 && c.step <= kSchemaVersion; });
}
static_assert(steps_are_numbered_in_order());

// What the file has of the store's tables: (table, "") for each table and
// (table, column) for each of its columns.
using Present = std::set<std::pair<std::string, std::string>, std::less<>>;

AppResult<Present> present(sqlite3* conn) {
  // Only our own tables are looked into: another program's table may be of a
  // kind this SQLite cannot read.
  std::string names;
  for (const Table& t : kTables) names += (names.empty() ? "'" : ", '") + std::string(t.name) + "'";
  Statement stmt(conn, "SELECT m.name, c.name FROM sqlite_master m, pragma_table_info(m.name) c "
                       "WHERE m.type = 'table' AND m.name IN (" + names + ")");
  Present out;
  std::string table, column;
  Status read = stmt.for_each_row([&] {
    if (!stmt.read_text(0, table) || !stmt.read_text(1, column)) return;
    out.emplace(table, "");
    out.emplace(table, column);
  });
  if (!read.ok()) return fail(std::move(read).error());
  return out;
}

bool has(const Present& p, std::string_view table, std::string_view column = {}) {
  return p.contains(std::pair(std::string(table), std::string(column)));
}

// Whether the file has everything the steps after `version` add.
bool has_steps_after(const Present& p, int64_t version) {
  return std::all_of(std::begin(kTables), std::end(kTables),
                     [&](const Table& t) { return t.step <= version || has(p, t.name); }) &&
         std::all_of(std::begin(kAddedColumns), std::end(kAddedColumns), [&](const AddedColumn& c) {
           return c.step <= version || has(p, c.table, c.name);
         });
}

// Adds what step `step` adds and the file lacks. REQUIRES: inside the
// upgrade's transaction.
Status take_step(sqlite3* conn, int step) {
  for (const Table& t : kTables) {
    if (t.step != step) continue;
    if (Status s = exec_batch(conn, std::string(t.create).c_str()); !s.ok()) return s;
  }
  auto p = present(conn);
  if (!p.ok()) return fail(std::move(p).error());
  for (const AddedColumn& c : kAddedColumns) {
    if (c.step != step || has(p.value(), c.table, c.name)) continue;
    const std::string add = "ALTER TABLE " + std::string(c.table) + " ADD COLUMN " +
                            std::string(c.name) + " " + std::string(c.type);
    if (Status s = exec_batch(conn, add.c_str()); !s.ok()) return s;
  }
  return {};
}

}  // namespace

Status upgrade_schema(sqlite3* conn) {
  auto version = query_int64(conn, kGetVersion);
  if (!version.ok()) return fail(std::move(version).error());
  if (version.value() >= kSchemaVersion) return {};
  if (sqlite3_db_readonly(conn, "main") == 1) {
    // Nothing can be written, the new version included: a file that has
    // everything already opens as it is; otherwise BEGIN below says why not.
    auto p = present(conn);
    if (!p.ok()) return fail(std::move(p).error());
    if (has_steps_after(p.value(), version.value())) return {};
  }
  return in_transaction(conn, [&]() -> Status {
    // Another program may have taken the steps since the look above; under
    // the write lock the version is read again. A number below zero is no
    // version of ours: the file is taken as one from before there were any.
    auto again = query_int64(conn, kGetVersion);
    if (!again.ok()) return fail(std::move(again).error());
    if (again.value() >= kSchemaVersion) return {};
    for (int step = static_cast<int>(std::max<int64_t>(again.value(), 0)) + 1;
         step <= kSchemaVersion; ++step) {
      if (Status s = take_step(conn, step); !s.ok()) return s;
    }
    return exec_batch(conn,
                      ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
  });
}

}  // namespace quillory::store
