#include "transfer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <unordered_map>

#include "crypto.h"
#include "dates.h"
#include "utf8.h"

namespace quillory::transfer {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The twelve columns, in declaration order, and the optional billing_day.
constexpr std::array<std::string_view, 13> kColumns = {
    "id",       "name",   "category", "price", "cycle",      "currency", "next_billing_date",
    "remind_days", "status", "notes", "created_at", "updated_at", "billing_day"};
constexpr size_t kPrice = 3;
constexpr size_t kRemindDays = 7;
constexpr size_t kBillingDay = 12;

// Quoted values in failure texts are cut at this many bytes.
constexpr size_t kMaxQuotedBytes = 64;

// --- CSV writing --------------------------------------------------------------

bool starts_like_formula(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=': case '+': case '-': case '@': case '\t': case '\r': case '\'': return true;
    default: return false;
  }
}

// The bytes that make a cell need quotes.
constexpr std::array<bool, 256> kNeedsQuotes = [] {
  std::array<bool, 256> t{};
  t[','] = t['"'] = t['\r'] = t['\n'] = true;
  return t;
}();

bool needs_quotes(std::string_view text) {
  if (text.empty()) return true;
  for (char c : text) {
    if (kNeedsQuotes[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

void append_text_cell(std::string& out, std::string_view text) {
  const bool guard = starts_like_formula(text);
  const bool quote = needs_quotes(text);
  if (!quote) {
    if (guard) out.push_back('\'');
    out += text;
    return;
  }
  out.push_back('"');
  if (guard) out.push_back('\'');
  for (size_t start = 0;;) {
    size_t q = text.find('"', start);
    if (q == std::string_view::npos) {
      out.append(text.substr(start));
      break;
    }
    out.append(text.substr(start, q + 1 - start));
    out.push_back('"');
    start = q + 1;
  }
  out.push_back('"');
}

}  // namespace

void append_csv_header(std::string& out, bool billing_day) {
  out += kBom;
  for (size_t i = 0; i < (billing_day ? kColumns.size() : kBillingDay); ++i) {
    if (i > 0) out.push_back(',');
    out += kColumns[i];
  }
  out += "\r\n";
}

void append_csv_record(std::string& out, const Subscription& s, bool billing_day) {
  append_text_cell(out, s.id);
  out.push_back(',');
  append_text_cell(out, s.name);
  out.push_back(',');
  append_text_cell(out, s.category);
  out.push_back(',');
  json_text::append_double(out, s.price);
  out.push_back(',');
  append_text_cell(out, s.cycle);
  out.push_back(',');
  append_text_cell(out, s.currency);
  out.push_back(',');
  append_text_cell(out, s.next_billing_date);
  out.push_back(',');
  char buf[16];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, s.remind_days).ptr);
  out.push_back(',');
  append_text_cell(out, s.status);
  out.push_back(',');
  append_text_cell(out, s.notes);
  out.push_back(',');
  append_text_cell(out, s.created_at);
  out.push_back(',');
  append_text_cell(out, s.updated_at);
  if (billing_day) {
    // Left empty (the date's own day) when the record has none.
    out.push_back(',');
    if (s.billing_day != 0) {
      out.append(buf, std::to_chars(buf, buf + sizeof buf, s.billing_day).ptr);
    }
  }
  out += "\r\n";
}

std::string to_csv(const std::vector<Subscription>& list) {
  const bool billing_day = std::any_of(list.begin(), list.end(),
                                       [](const Subscription& s) { return s.billing_day != 0; });
  std::string out;
  append_csv_header(out, billing_day);
  for (const auto& s : list) append_csv_record(out, s, billing_day);
  return out;
}

// --- Ids and times ------------------------------------------------------------

Result<std::string, std::string> new_id() {
  std::array<uint8_t, 16> b{};
  if (auto r = crypto::random_bytes(b); !r) return fail(r.error().display());
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return out;
}

std::string now_timestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  return dates::utc_timestamp(t, static_cast<int>(ms < 0 ? ms + 1000 : ms));
}

// --- Import -----------------------------------------------------------------

namespace {

// "\"abc\"": escaped onto one line and cut short at a character boundary.
std::string quote_text(std::string_view s) {
  bool cut = false;
  if (s.size() > kMaxQuotedBytes) {
    size_t n = kMaxQuotedBytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s = s.substr(0, n);
    cut = true;
  }
  std::string out;
  json_text::append_string(out, s);
  if (cut) out.insert(out.size() - 1, "…");
  return out;
}

// Fills the fields a record leaves out that have a default.
void fill_defaults(Json& record, const ImportDefaults& defaults) {
  auto set = [&](const char* key, auto value) {
    if (!record.contains(key)) record[key] = std::move(value);
  };
  set("category", std::string("其他"));
  set("currency", defaults.currency);
  set("remind_days", defaults.remind_days);
  set("status", std::string("active"));
  set("notes", std::string());
  set("created_at", defaults.now);
  set("updated_at", defaults.now);
}

// The checks past the record decoder's: contents the program knows.
std::optional<std::string> check_contents(const Subscription& s) {
  // An integer literal of hundreds of digits decodes as infinity, which the
  // export could not write back.
  if (!std::isfinite(s.price)) return std::string("price 超出了可以保存的范围");
  if (!dates::parse_cycle(s.cycle)) {
    return "未知的周期 " + quote_text(s.cycle) + "（应为 weekly、monthly 或 yearly）";
  }
  if (s.status != "active" && s.status != "paused" && s.status != "cancelled") {
    return "未知的状态 " + quote_text(s.status) + "（应为 active、paused 或 cancelled）";
  }
  if (!dates::parse(s.next_billing_date)) {
    return "下次扣费日期 " + quote_text(s.next_billing_date) + " 不是有效的 YYYY-MM-DD 日期";
  }
  return std::nullopt;
}

// Hands on the records, each decoded and checked, and remembers where each
// id first appeared.
class Collector {
 public:
  Collector(const ImportDefaults& defaults, const RecordSink& take)
      : defaults_(defaults), take_(take) {}

  // Decodes and checks the next record; the reason when it fails.
  std::optional<std::string> add(Json& value) {
    if (value.is_object()) fill_defaults(value, defaults_);
    auto decoded = subscription_from_json(value);
    if (!decoded) return std::move(decoded).error();
    if (auto bad = check_contents(decoded.value())) return bad;
    auto [it, fresh] = first_seen_.try_emplace(decoded.value().id, count_ + 1);
    if (!fresh) {
      return "id " + quote_text(decoded.value().id) + " 与第 " + std::to_string(it->second) +
             " 条记录重复";
    }
    ++count_;
    take_(std::move(decoded).value());
    return std::nullopt;
  }
  size_t count() const { return count_; }

 private:
  const ImportDefaults& defaults_;
  const RecordSink& take_;
  size_t count_ = 0;
  std::unordered_map<std::string, size_t> first_seen_;
};

std::string invalid_record(size_t n, std::string_view reason) {
  return "第 " + std::to_string(n) + " 条记录无效: " + std::string(reason);
}

Result<size_t, std::string> read_json(std::string_view text, const ImportDefaults& defaults,
                                      const RecordSink& take) {
  Collector records(defaults, take);
  std::optional<std::string> failure;
  auto read = for_each_json_element(text, [&](Json& value) {
    if (auto reason = records.add(value)) {
      failure = invalid_record(records.count() + 1, *reason);
      return false;
    }
    return true;
  });
  if (!read) return fail("导入的 JSON 无效: " + read.error());
  if (failure) return fail(std::move(*failure));
  return records.count();
}

// --- CSV reading --------------------------------------------------------------

struct Cell {
  std::string text;
  bool quoted = false;
};

// Splits RFC 4180 text into records. Line ends are CRLF, LF or a lone CR;
// quoted fields may hold anything, a doubled quote standing for one.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // The line on which the record read last starts (1-based).
  size_t line() const { return record_line_; }

  // Reads the next record into `cells`; the reason when it is malformed.
  std::optional<std::string> next(std::vector<Cell>& cells) {
    size_t used = 0;
    record_line_ = line_;
    for (;;) {
      if (used == cells.size()) cells.emplace_back();
      Cell& cell = cells[used++];
      cell.text.clear();
      cell.quoted = false;
      if (pos_ < text_.size() && text_[pos_] == '"') {
        cell.quoted = true;
        ++pos_;
        for (;;) {
          size_t q = text_.find('"', pos_);
          if (q == std::string_view::npos) {
            pos_ = text_.size();
            return "引号没有闭合";
          }
          std::string_view part = text_.substr(pos_, q - pos_);
          count_lines(part);
          cell.text.append(part);
          pos_ = q + 1;
          if (pos_ < text_.size() && text_[pos_] == '"') {
            cell.text.push_back('"');
            ++pos_;
            continue;
          }
          break;
        }
        if (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\r' &&
            text_[pos_] != '\n') {
          return "第 " + std::to_string(used) + " 个字段的结束引号后还有字符";
        }
      } else {
        size_t end = text_.find_first_of(",\r\n\"", pos_);
        if (end == std::string_view::npos) end = text_.size();
        if (end < text_.size() && text_[end] == '"') {
          return "第 " + std::to_string(used) + " 个字段未加引号却含有引号";
        }
        cell.text.assign(text_.substr(pos_, end - pos_));
        pos_ = end;
      }
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      // A line end or the end of the text ends the record.
      if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
      if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
      ++line_;
      cells.resize(used);
      return std::nullopt;
    }
  }

 private:
  void count_lines(std::string_view part) {
    for (size_t i = 0; i < part.size(); ++i) {
      if (part[i] == '\n' || (part[i] == '\r' && (i + 1 == part.size() || part[i + 1] != '\n'))) {
        ++line_;
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t record_line_ = 1;
};

// An empty line: one unquoted empty cell.
bool is_blank(const std::vector<Cell>& cells) {
  return cells.size() == 1 && !cells[0].quoted && cells[0].text.empty();
}

// The column of each header cell; the failure text when the header is not one
// of ours.
Result<std::vector<size_t>, std::string> read_header(const std::vector<Cell>& cells) {
  std::vector<size_t> columns;
  std::array<bool, kColumns.size()> seen{};
  for (const Cell& cell : cells) {
    std::string_view name = cell.text;
    size_t column = 0;
    while (column < kColumns.size() && kColumns[column] != name) ++column;
    if (column == kColumns.size()) return fail("CSV 表头无效: 未知的列 " + quote_text(name));
    if (seen[column]) return fail("CSV 表头无效: 列 " + quote_text(name) + " 出现了两次");
    seen[column] = true;
    columns.push_back(column);
  }
  for (std::string_view required : {"name", "price", "cycle", "next_billing_date"}) {
    size_t column = 0;
    while (kColumns[column] != required) ++column;
    if (!seen[column]) return fail("CSV 表头无效: 缺少列 " + quote_text(required));
  }
  return columns;
}

// A cell's text with the formula guard taken off.
std::string_view unguarded(const Cell& cell) {
  std::string_view text = cell.text;
  if (text.starts_with('\'')) text.remove_prefix(1);
  return text;
}

// The JSON value of one cell; nothing for a cell left empty (the field is
// left out); the reason when a number does not read.
Result<std::optional<Json>, std::string> cell_value(const Cell& cell, size_t column) {
  if (!cell.quoted && cell.text.empty()) return std::optional<Json>();
  std::string_view text = unguarded(cell);
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (column == kPrice) {
    double d = 0;
    auto [ptr, ec] = std::from_chars(begin, end, d, std::chars_format::general);
    if (ec != std::errc() || ptr != end || !std::isfinite(d)) {
      return fail("price " + quote_text(text) + " 不是数字");
    }
    return std::optional<Json>(Json(d));
  }
  if (column == kRemindDays || column == kBillingDay) {
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(begin, end, n);
    if (ec != std::errc() || ptr != end) {
      return fail(std::string(kColumns[column]) + " " + quote_text(text) + " 不是整数");
    }
    return std::optional<Json>(Json(n));
  }
  return std::optional<Json>(Json(std::string(text)));
}

Result<size_t, std::string> read_csv(std::string_view text, const ImportDefaults& defaults,
                                     const RecordSink& take) {
  if (!utf8::is_valid(text)) return fail(std::string("导入的 CSV 不是有效的 UTF-8 文本"));
  CsvReader reader(text);
  std::vector<Cell> cells;
  if (auto bad = reader.next(cells)) return fail("CSV 表头无效: " + *bad);
  auto header = read_header(cells);
  if (!header) return fail(std::move(header).error());
  const std::vector<size_t>& columns = header.value();
  const bool has_id = std::find(columns.begin(), columns.end(), size_t{0}) != columns.end();

  Collector records(defaults, take);
  while (!reader.at_end()) {
    const size_t n = records.count() + 1;
    auto invalid = [&](std::string_view reason) {
      return "第 " + std::to_string(n) + " 条记录无效（第 " + std::to_string(reader.line()) +
             " 行）: " + std::string(reason);
    };
    if (auto bad = reader.next(cells)) return fail(invalid(*bad));
    if (is_blank(cells)) continue;
    if (cells.size() != columns.size()) {
      return fail(invalid("有 " + std::to_string(cells.size()) + " 个字段，表头有 " +
                          std::to_string(columns.size()) + " 个"));
    }
    Json record = Json::object();
    for (size_t i = 0; i < cells.size(); ++i) {
      auto value = cell_value(cells[i], columns[i]);
      if (!value) return fail(invalid(value.error()));
      if (value.value()) record[std::string(kColumns[columns[i]])] = std::move(*value.value());
    }
    if (!has_id || !record.contains("id")) {
      auto id = new_id();
      if (!id) return fail(std::move(id).error());
      record["id"] = std::move(id).value();
    }
    if (auto reason = records.add(record)) return fail(invalid(*reason));
  }
  return records.count();
}

// What the CSV export's header starts with: the first column name.
bool starts_like_csv(std::string_view text) {
  size_t end = text.find_first_of(",\r\n");
  std::string_view first = text.substr(0, end);
  if (first.size() >= 2 && first.front() == '"' && first.back() == '"') {
    first = first.substr(1, first.size() - 2);
  }
  for (std::string_view column : kColumns) {
    if (first == column) return true;
  }
  return false;
}

}  // namespace

Result<size_t, std::string> read_import(std::string_view text, const ImportDefaults& defaults,
                                        const RecordSink& take) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  if (starts_like_csv(text)) return read_csv(text, defaults, take);
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && (text[first] == '[' || text[first] == '{')) {
    return read_json(text, defaults, take);
  }
  return fail(std::string(
      "无法识别导入的文件: 应为本程序导出的 JSON（订阅记录的数组）或 CSV（首行为字段名）"));
}

Result<std::vector<Subscription>, std::string> read_import(std::string_view text,
                                                           const ImportDefaults& defaults) {
  std::vector<Subscription> records;
  auto read = read_import(text, defaults, [&](Subscription&& s) { records.push_back(std::move(s)); });
  if (!read) return fail(std::move(read).error());
  return records;
}

}  // namespace quillory::transfer
