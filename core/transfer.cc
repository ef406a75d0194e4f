#include "quillory/transfer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <span>
#include <ctime>
#include <map>
#include <set>
#include <unordered_map>

#include "backup_settings.h"
#include "quillory/crypto.h"
#include "quillory/dates.h"
#include "subscription_fields.h"
#include "utf8.h"

namespace quillory::transfer {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The twelve fields in declaration order, then the optional ones.
constexpr const auto& kColumns = kAllSubscriptionFields;

constexpr size_t kId = field_index("id");
constexpr size_t kName = field_index("name");
constexpr size_t kCategory = field_index("category");
constexpr size_t kPrice = field_index("price");
constexpr size_t kCycle = field_index("cycle");
constexpr size_t kCurrency = field_index("currency");
constexpr size_t kNextBillingDate = field_index("next_billing_date");
constexpr size_t kRemindDays = field_index("remind_days");
constexpr size_t kStatus = field_index("status");
constexpr size_t kNotes = field_index("notes");
constexpr size_t kCreatedAt = field_index("created_at");
constexpr size_t kUpdatedAt = field_index("updated_at");
constexpr size_t kTrialEnds = field_index("trial_ends");
constexpr size_t kStartedOn = field_index("started_on");

// --- Spreadsheet spellings --------------------------------------------------------

struct Label {
  std::string_view text, value;
};
// What the interface shows for each cycle and status.
constexpr Label kCycleLabels[] = {{"每周", "weekly"},  {"每月", "monthly"}, {"每季度", "P3M"},
                                  {"每半年", "P6M"}, {"每年", "yearly"},  {"一次性", "once"}};
constexpr Label kStatusLabels[] = {{"活跃", "active"}, {"暂停", "paused"}, {"已取消", "cancelled"}};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A label or a value in another case: the value.
std::optional<std::string> labelled_value(std::span<const Label> labels, std::string_view text) {
  for (const Label& l : labels) {
    if (text == l.text || (text != l.value && equals_ignoring_case(text, l.value))) {
      return std::string(l.value);
    }
  }
  return std::nullopt;
}

// The interface's label of an every-n cycle ("每 3 个月", "每 28 天", with or
// without the spaces) or a cycle's name in another case ("p3m", "Once"): the
// cycle as the record holds it.
std::optional<std::string> cycle_value(std::string_view text) {
  if (auto value = labelled_value(kCycleLabels, text)) return value;
  if (text.starts_with("每")) {
    std::string_view rest = text.substr(std::string_view("每").size());
    auto skip_spaces = [&] {
      while (rest.starts_with(' ')) rest.remove_prefix(1);
    };
    skip_spaces();
    int n = 0;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (ec != std::errc() || rest.front() == '0' || n < 1 || n > 999) return std::nullopt;
    rest.remove_prefix(static_cast<size_t>(ptr - rest.data()));
    skip_spaces();
    constexpr std::pair<std::string_view, dates::Cycle::Unit> kUnits[] = {
        {"天", dates::Cycle::Unit::kDay},
        {"周", dates::Cycle::Unit::kWeek},
        {"个月", dates::Cycle::Unit::kMonth},
        {"年", dates::Cycle::Unit::kYear},
    };
    for (const auto& [unit_text, unit] : kUnits) {
      if (rest == unit_text) return dates::format_cycle(dates::Cycle{unit, n});
    }
    return std::nullopt;
  }
  // A cycle's name is read as it stands; in another case, as its name.
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == text || !dates::parse_cycle(upper)) return std::nullopt;
  return upper;
}

// 1 to `most` ASCII digits from `pos` on, as a number; pos moves past them.
std::optional<int> digits_at(std::string_view text, size_t& pos, size_t least, size_t most) {
  size_t n = 0;
  int value = 0;
  while (pos < text.size() && n < most && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos++] - '0');
    ++n;
  }
  if (n < least) return std::nullopt;
  return value;
}

// 2027/1/5, 2027.01.05 or 2027-1-5 naming a real date: its YYYY-MM-DD.
std::optional<std::string> ymd_date(std::string_view text) {
  // Ten characters with dashes in their places: YYYY-MM-DD already, or no
  // date at all.
  if (text.size() < 8 || text.size() > 10 || (text.size() == 10 && text[4] == '-' && text[7] == '-')) {
    return std::nullopt;
  }
  size_t pos = 0;
  auto year = digits_at(text, pos, 4, 4);
  if (!year || pos == text.size()) return std::nullopt;
  const char sep = text[pos++];
  if (sep != '/' && sep != '.' && sep != '-') return std::nullopt;
  auto month = digits_at(text, pos, 1, 2);
  if (!month || pos == text.size() || text[pos++] != sep) return std::nullopt;
  auto day = digits_at(text, pos, 1, 2);
  if (!day || pos != text.size()) return std::nullopt;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", *year, *month, *day);
  if (text == buf || !dates::parse(buf)) return std::nullopt;
  return std::string(buf);
}

// What a CSV cell of `column` without the leading apostrophe reads as when it
// is a spreadsheet's spelling of a cycle, a status or a date; nothing when the
// text is read as it stands.
std::optional<std::string> spreadsheet_value(size_t column, std::string_view text) {
  switch (column) {
    case kCycle: return cycle_value(text);
    case kStatus: return labelled_value(kStatusLabels, text);
    case kNextBillingDate: case kTrialEnds: case kStartedOn: return ymd_date(text);
    default: return std::nullopt;
  }
}

// --- CSV writing --------------------------------------------------------------

bool starts_like_formula(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '\t': case '\r': case '\'': return true;
    default: break;
  }
  // Some spreadsheets run a formula behind spaces or no-break spaces, and
  // take the full-width signs for the ASCII ones.
  for (;;) {
    if (text.starts_with(' ')) {
      text.remove_prefix(1);
    } else if (text.starts_with("\u00A0")) {
      text.remove_prefix(2);
    } else {
      break;
    }
  }
  if (text.empty()) return false;
  switch (text.front()) {
    case '=': case '+': case '-': case '@': return true;
    default: break;
  }
  for (std::string_view sign : {"\uFF1D", "\uFF0B", "\uFF0D", "\uFF20"}) {
    if (text.starts_with(sign)) return true;
  }
  return false;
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

void append_text_cell(std::string& out, std::string_view text, size_t column) {
  const bool guard = starts_like_formula(text) || spreadsheet_value(column, text).has_value();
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

// Whether a CSV with the optional columns `optional` has `column`.
bool has_column(uint32_t optional, size_t column) {
  return column < kSubscriptionFields.size() ||
         (optional >> (column - kSubscriptionFields.size()) & 1) != 0;
}

}  // namespace

uint32_t optional_columns(const Subscription& s) {
  uint32_t columns = 0;
  for (size_t j = 0; j < kOptionalSubscriptionFields.size(); ++j) {
    if (kOptionalSubscriptionFields[j].is_set(s)) columns |= uint32_t{1} << j;
  }
  return columns;
}

void append_csv_header(std::string& out, uint32_t optional) {
  out += kBom;
  for (size_t column = 0; column < kColumns.size(); ++column) {
    if (!has_column(optional, column)) continue;
    if (column > 0) out.push_back(',');
    out += kColumns[column].name;
  }
  out += "\r\n";
}

void append_csv_record(std::string& out, const Subscription& s, uint32_t optional) {
  for (size_t column = 0; column < kColumns.size(); ++column) {
    if (!has_column(optional, column)) continue;
    if (column > 0) out.push_back(',');
    const SubscriptionField& field = kColumns[column];
    // An optional column is left empty where the record has no value.
    if (column >= kSubscriptionFields.size() &&
        !kOptionalSubscriptionFields[column - kSubscriptionFields.size()].is_set(s)) {
      continue;
    }
    switch (field.type) {
      case FieldType::kText: append_text_cell(out, s.*field.text, column); break;
      case FieldType::kDouble: json_text::append_double(out, s.*field.number); break;
      case FieldType::kInt32: json_text::append_int(out, s.*field.integer); break;
      case FieldType::kInt32List: out += leads_text(s.*field.list, ' '); break;
    }
  }
  out += "\r\n";
}

std::string to_csv(const std::vector<Subscription>& list) {
  uint32_t optional = 0;
  for (const Subscription& s : list) optional |= optional_columns(s);
  std::string out;
  append_csv_header(out, optional);
  for (const auto& s : list) append_csv_record(out, s, optional);
  return out;
}

void append_payments_csv_header(std::string& out) {
  out += kBom;
  out += "subscription_id,name,due_date,paid_on,amount,currency,status,note,created_at,updated_at\r\n";
}

void append_payment_csv_row(std::string& out, const Payment& p, std::string_view name) {
  // Every text as a record's notes are written: quoted where it must be,
  // behind an apostrophe where a spreadsheet would run it.
  auto text = [&](std::string_view cell) { append_text_cell(out, cell, kNotes); };
  text(p.subscription_id);
  out.push_back(',');
  text(name);
  out.push_back(',');
  text(p.due_date);
  out.push_back(',');
  text(p.paid_on);
  out.push_back(',');
  json_text::append_double(out, p.amount);
  out.push_back(',');
  text(p.currency);
  out.push_back(',');
  text(p.status);
  out.push_back(',');
  text(p.note);
  out.push_back(',');
  text(p.created_at);
  out.push_back(',');
  text(p.updated_at);
  out += "\r\n";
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

std::string timestamp_at(std::time_t t) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  if (system_clock::to_time_t(now) != t) return dates::utc_timestamp(t);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  return dates::utc_timestamp(t, static_cast<int>(ms < 0 ? ms + 1000 : ms));
}

// --- Import -----------------------------------------------------------------

namespace {

// Fills the fields a record leaves out that have a default; the fields it
// filled (bit i: field i in declaration order).
uint32_t fill_defaults(Json& record, const ImportDefaults& defaults) {
  uint32_t filled = 0;
  auto set = [&](size_t column, auto value) {
    const std::string key(kColumns[column].name);
    if (record.contains(key)) return;
    record[key] = std::move(value);
    filled |= uint32_t{1} << column;
  };
  set(kCategory, std::string("其他"));
  set(kCurrency, defaults.currency);
  set(kRemindDays, defaults.remind_days);
  set(kStatus, std::string("active"));
  set(kNotes, std::string());
  set(kCreatedAt, defaults.now);
  set(kUpdatedAt, defaults.now);
  return filled;
}

// Hands on the records, each decoded and checked, and remembers where each
// id first appeared.
class Collector {
 public:
  Collector(const ImportDefaults& defaults, const RecordSink& take)
      : defaults_(defaults), take_(take) {}

  // Decodes and checks the next record, whose file also left out the fields
  // `left_out` names; the reason when it fails.
  std::optional<std::string> add(Json& value, uint32_t left_out = 0) {
    if (value.is_object()) left_out |= fill_defaults(value, defaults_);
    auto decoded = subscription_from_json(value);
    if (!decoded) return std::move(decoded).error();
    auto [it, fresh] = first_seen_.try_emplace(decoded.value().id, count_ + 1);
    if (!fresh) {
      return "id " + json_text::quoted(decoded.value().id) + " 与第 " + std::to_string(it->second) +
             " 条记录重复";
    }
    ++count_;
    take_(ImportedRecord{std::move(decoded).value(), left_out});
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

// A header may have this many cells past the known columns: the empty columns
// a spreadsheet leaves after the last one it filled.
constexpr size_t kHeaderMargin = 64;

struct Cell {
  std::string text;
  bool quoted = false;
};

// Splits RFC 4180 text into records. Line ends are CRLF, LF or a lone CR;
// quoted fields may hold anything, a doubled quote standing for one.
class CsvReader {
 public:
  CsvReader(std::string_view text, char separator) : text_(text), separator_(separator) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // The line on which the record read last starts (1-based).
  size_t line() const { return record_line_; }
  // Whether the record read last was cut off at its `most_cells`.
  bool overflowed() const { return overflowed_; }

  // Reads the next record into `cells`, at most `most_cells` of them; the
  // reason when it is malformed or has more cells.
  std::optional<std::string> next(std::vector<Cell>& cells, size_t most_cells) {
    size_t used = 0;
    record_line_ = line_;
    overflowed_ = false;
    for (;;) {
      if (used == most_cells) {
        overflowed_ = true;
        return "有多于 " + std::to_string(most_cells) + " 个字段";
      }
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
        if (pos_ < text_.size() && text_[pos_] != separator_ && text_[pos_] != '\r' &&
            text_[pos_] != '\n') {
          return "第 " + std::to_string(used) + " 个字段的结束引号后还有字符";
        }
      } else {
        const char stops[] = {separator_, '\r', '\n', '"'};
        size_t end = text_.find_first_of(std::string_view(stops, sizeof stops), pos_);
        if (end == std::string_view::npos) end = text_.size();
        if (end < text_.size() && text_[end] == '"') {
          return "第 " + std::to_string(used) + " 个字段未加引号却含有引号";
        }
        cell.text.assign(text_.substr(pos_, end - pos_));
        pos_ = end;
      }
      if (pos_ < text_.size() && text_[pos_] == separator_) {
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
  char separator_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t record_line_ = 1;
  bool overflowed_ = false;
};

// The separator of the header line: the most frequent of comma, semicolon and
// tab outside quotes (a comma when none is).
char separator_of(std::string_view text) {
  size_t commas = 0, semicolons = 0, tabs = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\r' || c == '\n') break;
    commas += c == ',';
    semicolons += c == ';';
    tabs += c == '\t';
  }
  if (semicolons > commas && semicolons >= tabs) return ';';
  if (tabs > commas && tabs > semicolons) return '\t';
  return ',';
}

// Spaces and tabs around a header name.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A header name as it is compared: ASCII letters in lower case, without the
// spaces, underscores, hyphens and brackets people put in or leave out
// ("Next billing", "next_billing_date", "Notice (days)", "下次续费 ").
std::string header_key(std::string_view name) {
  std::string key;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == ' ' || c == '\t' || c == '_' || c == '-' || c == '(' || c == ')') continue;
    // The ideographic space and full-width brackets.
    if (name.substr(i).starts_with("\u3000") || name.substr(i).starts_with("\uff08") ||
        name.substr(i).starts_with("\uff09")) {
      i += 2;
      continue;
    }
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return key;
}

// The other names a column goes by, as header_key writes them: the labels the
// interface shows for the field in each language, and the words people use
// in their own spreadsheets. A column's first name in Chinese is the one a
// refusal lists it by (the interface translates it); one without such a name
// is listed by its field name.
struct ColumnAlias {
  std::string_view key;
  size_t column;
};
constexpr ColumnAlias kColumnAliases[] = {
    {"名称", kName},           {"名字", kName},           {"服务", kName},
    {"订阅名称", kName},       {"订阅", kName},           {"service", kName},
    {"subscription", kName},   {"价格", kPrice},          {"金额", kPrice},
    {"费用", kPrice},          {"amount", kPrice},        {"cost", kPrice},
    {"周期", kCycle},          {"计费周期", kCycle},      {"billingcycle", kCycle},
    {"货币", kCurrency},       {"币种", kCurrency},       {"下次续费", kNextBillingDate},
    {"下次续费日期", kNextBillingDate}, {"下次扣费", kNextBillingDate},
    {"下次扣费日期", kNextBillingDate}, {"续费日期", kNextBillingDate},
    {"扣费日期", kNextBillingDate},     {"付款日期", kNextBillingDate},
    {"nextbilling", kNextBillingDate},  {"nextrenewal", kNextBillingDate},
    {"renewaldate", kNextBillingDate},  {"duedate", kNextBillingDate},
    {"paymentdate", kNextBillingDate},  {"分类", kCategory},  {"类别", kCategory},
    {"状态", kStatus},         {"备注", kNotes},          {"note", kNotes},
    {"提醒天数", kRemindDays}, {"提前提醒天数", kRemindDays},
    {"试用最后一天", kTrialEnds}, {"试用结束", kTrialEnds}, {"lastdayoftrial", kTrialEnds},
    {"trialend", kTrialEnds},  {"提前取消天数", field_index("notice_days")},
    {"notice", field_index("notice_days")},
    {"开始订阅日期", kStartedOn}, {"startdate", kStartedOn},
};

// The name a refusal lists a column by: its first Chinese name, else its
// field name.
std::string_view listed_name(size_t column) {
  for (const ColumnAlias& alias : kColumnAliases) {
    if (alias.column == column && static_cast<unsigned char>(alias.key.front()) >= 0x80) return alias.key;
  }
  return kColumns[column].name;
}

// The column a header name names, by its field name or another of its names;
// kColumns.size() for none.
size_t column_named(std::string_view name) {
  const std::string key = header_key(name);
  for (size_t column = 0; column < kColumns.size(); ++column) {
    if (header_key(kColumns[column].name) == key) return column;
  }
  for (const ColumnAlias& alias : kColumnAliases) {
    if (alias.key == key) return alias.column;
  }
  return kColumns.size();
}

bool all_empty(std::span<const Cell> cells) {
  return std::all_of(cells.begin(), cells.end(), [](const Cell& c) { return c.text.empty(); });
}

// The column of each named header cell; the empty cells after the last named
// one are left out. The failure text when the header is not one of ours.
Result<std::vector<size_t>, std::string> read_header(const std::vector<Cell>& cells) {
  const std::string invalid = "CSV 表头无效（第 1 行）: ";
  size_t named = cells.size();
  while (named > 0 && trimmed(cells[named - 1].text).empty()) --named;
  std::vector<size_t> columns;
  std::array<size_t, kColumns.size()> seen_at{};
  for (size_t i = 0; i < named; ++i) {
    const std::string place = "第 " + std::to_string(i + 1) + " 列";
    std::string_view name = cells[i].text;
    if (trimmed(name).empty()) return fail(invalid + place + "没有列名");
    size_t column = column_named(name);
    if (column == kColumns.size()) {
      std::string known;
      for (size_t c = 0; c < kColumns.size(); ++c) {
        known += (known.empty() ? "" : "、") + std::string(listed_name(c));
      }
      return fail(invalid + "未知的列 " + json_text::quoted(name) + "（" + place + "；可用的列: " +
                  known + "）");
    }
    if (seen_at[column] != 0) {
      return fail(invalid + "列 " + json_text::quoted(kColumns[column].name) + " 出现了两次（第 " +
                  std::to_string(seen_at[column]) + " 列和" + place + "）");
    }
    seen_at[column] = i + 1;
    columns.push_back(column);
  }
  for (size_t required : {kName, kPrice, kCycle, kNextBillingDate}) {
    if (seen_at[required] == 0) return fail(invalid + "缺少列 " + json_text::quoted(kColumns[required].name));
  }
  return columns;
}

// A cell of integers separated by spaces (or commas or semicolons, as a
// spreadsheet's user may write them) as a JSON array; nothing when a piece is
// not an integer. A cell of more than `most` pieces is refused as soon as it
// has shown that many: a list of tens of millions would take gigabytes.
Result<Json, std::string> integers_value(std::string_view text, const SubscriptionField& field,
                                         size_t most) {
  Json list = Json::array();
  size_t pos = 0;
  for (;;) {
    if (list.size() > most) {
      return fail(std::string(field.name) + " 含有多于 " + std::to_string(most) + " 个数");
    }
    pos = text.find_first_not_of(" \t,;", pos);
    if (pos == std::string_view::npos) break;
    size_t end = text.find_first_of(" \t,;", pos);
    if (end == std::string_view::npos) end = text.size();
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + end, n);
    if (ec != std::errc() || ptr != text.data() + end) {
      return fail(std::string(field.name) + " " + json_text::quoted(text) + " 不是以空格分隔的整数");
    }
    list.push_back(n);
    pos = end;
  }
  return list;
}

// The JSON value of one cell; nothing for a cell left empty (the field is
// left out, or for an optional column none); the reason when a number does
// not read.
Result<std::optional<Json>, std::string> cell_value(const Cell& cell, size_t column) {
  const bool optional = column >= kSubscriptionFields.size();
  // The export leaves an optional column empty where the record has none.
  if ((!cell.quoted || optional) && cell.text.empty()) return std::optional<Json>();
  std::string_view text = cell.text;
  const bool guarded = text.starts_with('\'');
  if (guarded) text.remove_prefix(1);
  const SubscriptionField& field = kColumns[column];
  if (field.type == FieldType::kInt32List) {
    // Distinct integers least..most: no valid list is longer than that range.
    const auto& optional_field = kOptionalSubscriptionFields[column - kSubscriptionFields.size()];
    auto list = integers_value(text, field,
                               static_cast<size_t>(optional_field.most - optional_field.least + 1));
    if (!list) return fail(std::move(list).error());
    if (list.value().empty()) return std::optional<Json>();
    return std::optional<Json>(std::move(list).value());
  }
  if (field.type == FieldType::kDouble) {
    // A spreadsheet of a decimal-comma locale writes 12,5.
    std::string number(text);
    if (number.find('.') == std::string::npos && std::count(number.begin(), number.end(), ',') == 1) {
      number[number.find(',')] = '.';
    }
    double d = 0;
    auto [ptr, ec] =
        std::from_chars(number.data(), number.data() + number.size(), d, std::chars_format::general);
    if (ec != std::errc() || ptr != number.data() + number.size() || !std::isfinite(d)) {
      return fail(std::string(field.name) + " " + json_text::quoted(text) + " 不是数字");
    }
    return std::optional<Json>(Json(d));
  }
  if (field.type == FieldType::kInt32) {
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
      return fail(std::string(field.name) + " " + json_text::quoted(text) + " 不是整数");
    }
    return std::optional<Json>(Json(n));
  }
  if (!guarded) {
    if (auto value = spreadsheet_value(column, text)) return std::optional<Json>(Json(*value));
  }
  return std::optional<Json>(Json(std::string(text)));
}

Result<size_t, std::string> read_csv(std::string_view text, const ImportDefaults& defaults,
                                     const RecordSink& take) {
  if (!utf8::is_valid(text)) return fail(std::string("导入的 CSV 不是有效的 UTF-8 文本"));
  CsvReader reader(text, separator_of(text));
  std::vector<Cell> cells;
  if (auto bad = reader.next(cells, kColumns.size() + kHeaderMargin)) {
    return fail("CSV 表头无效（第 1 行）: " + *bad);
  }
  // A record may have one more cell than the header, if it is empty: some
  // programs end every line with a separator.
  const size_t width = cells.size() + 1;
  auto header = read_header(cells);
  if (!header) return fail(std::move(header).error());
  const std::vector<size_t>& columns = header.value();
  const bool has_id = std::find(columns.begin(), columns.end(), kId) != columns.end();
  // An optional field of a file without its column is left out: a merge
  // keeps the stored value (the anchor goes with the billing date whatever
  // the mask says). A file with the column says none by an empty cell, as
  // the export writes it.
  uint32_t left_out = 0;
  for (size_t column = kSubscriptionFields.size(); column < kColumns.size(); ++column) {
    if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
      left_out |= uint32_t{1} << column;
    }
  }

  Collector records(defaults, take);
  while (!reader.at_end()) {
    const size_t n = records.count() + 1;
    auto invalid = [&](std::string_view reason) {
      return "第 " + std::to_string(n) + " 条记录无效（第 " + std::to_string(reader.line()) +
             " 行）: " + std::string(reason);
    };
    if (auto bad = reader.next(cells, width)) {
      if (reader.overflowed()) {
        return fail(invalid("字段比表头的 " + std::to_string(width - 1) + " 个多"));
      }
      return fail(invalid(*bad));
    }
    if (all_empty(cells)) continue;
    if (cells.size() < columns.size()) {
      return fail(invalid("有 " + std::to_string(cells.size()) + " 个字段，表头有 " +
                          std::to_string(columns.size()) + " 个"));
    }
    for (size_t i = columns.size(); i < cells.size(); ++i) {
      if (!cells[i].text.empty()) {
        return fail(invalid("第 " + std::to_string(i + 1) + " 个字段 " + json_text::quoted(cells[i].text) +
                            " 不在任何一列下（表头有 " + std::to_string(columns.size()) +
                            " 列）"));
      }
    }
    Json record = Json::object();
    for (size_t i = 0; i < columns.size(); ++i) {
      auto value = cell_value(cells[i], columns[i]);
      if (!value) return fail(invalid(value.error()));
      if (value.value()) record[std::string(kColumns[columns[i]].name)] = std::move(*value.value());
    }
    if (!has_id || !record.contains("id")) {
      auto id = new_id();
      if (!id) return fail(std::move(id).error());
      record["id"] = std::move(id).value();
    }
    if (auto reason = records.add(record, left_out)) return fail(invalid(*reason));
  }
  return records.count();
}

}  // namespace

// --- Backups ------------------------------------------------------------------

namespace {

std::string invalid_backup(std::string_view reason) { return "备份文件无效: " + std::string(reason); }

std::string invalid_payment(size_t n, std::string_view reason) {
  return "第 " + std::to_string(n) + " 条付款无效: " + std::string(reason);
}
std::string invalid_price_change(size_t n, std::string_view reason) {
  return "第 " + std::to_string(n) + " 条价格变动无效: " + std::string(reason);
}

// The rows of one table of a backup, each decoded and checked and its key
// seen once; `invalid` says what is wrong with the n-th.
template <typename Row>
class BackupRows {
 public:
  using Decode = Result<Row, std::string> (*)(const nlohmann::json&);
  using Key = std::pair<std::string, std::string>;
  using Invalid = std::string (*)(size_t n, std::string_view reason);

  BackupRows(Invalid invalid, Decode decode, Key (*key)(const Row&))
      : invalid_(invalid), decode_(decode), key_(key) {}

  // The reason the next row is refused, or nothing.
  std::optional<std::string> add(const nlohmann::json& value) {
    const size_t n = rows_.size() + 1;
    auto invalid = [&](std::string_view reason) { return invalid_(n, reason); };
    auto row = decode_(value);
    if (!row) return invalid(row.error());
    auto [it, fresh] = first_seen_.try_emplace(key_(row.value()), n);
    if (!fresh) return invalid("与第 " + std::to_string(it->second) + " 条重复");
    rows_.push_back(std::move(row).value());
    return std::nullopt;
  }
  std::vector<Row>& rows() { return rows_; }

 private:
  Invalid invalid_;
  Decode decode_;
  Key (*key_)(const Row&);
  std::vector<Row> rows_;
  std::map<Key, size_t> first_seen_;
};

// The settings of a backup: the known keys, each read as its setting; the
// others are left alone.
Result<BackupSettings, std::string> read_backup_settings(const nlohmann::json& value) {
  if (!value.is_object()) return fail(invalid_type_message(value, "a map") + " for `settings`");
  BackupSettings out;
  for (const backup::Setting& setting : backup::kSettings) {
    auto it = value.find(setting.key);
    if (it == value.end()) continue;
    auto row = backup::row_text(setting, *it);
    if (!row) return fail(std::move(row).error());
    out.rows.emplace_back(std::string(setting.key), std::move(row).value());
  }
  auto rates = value.find(backup::kManualRates);
  if (rates == value.end()) return out;
  if (!rates->is_array()) {
    return fail(invalid_type_message(*rates, "a sequence") + " for `manual_rates`");
  }
  for (const nlohmann::json& element : *rates) {
    const std::string where =
        "element " + std::to_string(out.manual_rates.size() + 1) + " of `manual_rates`: ";
    auto rate = backup::manual_rate_from_json(element);
    if (!rate) return fail(where + rate.error());
    for (const rates::Rate& r : out.manual_rates) {
      if (r.code == rate.value().code) return fail(where + r.code + " repeated");
    }
    out.manual_rates.push_back(std::move(rate).value());
  }
  return out;
}

}  // namespace

Result<std::optional<Backup>, std::string> read_backup(std::string_view text,
                                                       const ImportDefaults& defaults) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return std::optional<Backup>();

  Backup backup;
  std::optional<std::string> format;
  std::optional<Json> version;
  // The first fault found; the reading goes on without decoding, to learn
  // whether the text is a backup at all.
  std::optional<std::string> failure;
  auto refuse = [&](std::string reason) {
    if (!failure) failure = std::move(reason);
  };
  std::set<std::string, std::less<>> members;
  const RecordSink take = [&](ImportedRecord&& r) { backup.subscriptions.push_back(std::move(r)); };
  Collector records(defaults, take);
  BackupRows<Payment> payments(invalid_payment, payment_from_json, [](const Payment& p) {
    return std::pair(p.subscription_id, p.due_date);
  });
  BackupRows<PriceChange> changes(invalid_price_change, price_change_from_json, [](const PriceChange& c) {
    return std::pair(c.subscription_id, c.effective_from);
  });
  // The tables held as arrays, each read by its own reader.
  const auto add_row = [&](std::string_view key, Json& value) -> std::optional<std::string> {
    if (key == "subscriptions") {
      if (auto reason = records.add(value)) return invalid_record(records.count() + 1, *reason);
    } else if (key == "payments") {
      return payments.add(value);
    } else if (key == "price_changes") {
      return changes.add(value);
    }
    return std::nullopt;
  };
  constexpr std::string_view kTables[] = {"subscriptions", "payments", "price_changes"};

  auto read = for_each_json_member(text, [&](std::string_view key, Json& value, bool element) {
    if (!element && !members.emplace(key).second) {
      refuse(invalid_backup("member " + json_text::quoted(key) + " repeated"));
      return true;
    }
    if (key == "format") {
      format = value.is_string() ? value.get<std::string>() : std::string();
    } else if (key == "version") {
      version = std::move(value);
    } else if (failure) {
      // Past a fault nothing more is decoded.
    } else if (std::find(std::begin(kTables), std::end(kTables), key) != std::end(kTables)) {
      if (!element && !value.is_array()) {
        refuse(invalid_backup(invalid_type_message(value, "a sequence") + " for `" +
                              std::string(key) + "`"));
      } else if (element) {
        if (auto reason = add_row(key, value)) refuse(std::move(*reason));
      }
    } else if (key == "settings") {
      auto settings = read_backup_settings(value);
      if (!settings) {
        refuse(invalid_backup(settings.error()));
      } else {
        backup.settings = std::move(settings).value();
      }
    }
    return true;
  });
  // Any other object, or a text that breaks off before it says it is a
  // backup, is read as it always was.
  if (format != backup::kFormat) return std::optional<Backup>();
  if (!read) return fail("导入的 JSON 无效: " + read.error());
  if (!version || !version->is_number_integer() || version->get<int64_t>() != backup::kVersion) {
    std::string found = "(none)";
    if (version && version->is_binary()) {
      found = "(a number too large)";
    } else if (version) {
      found = version->dump();
      if (found.size() > 64) found = json_text::quoted(found);
    }
    return fail("备份文件的版本 " + found + " 不受支持（本程序读取版本 " +
                std::to_string(backup::kVersion) + "）");
  }
  if (failure) return fail(std::move(*failure));
  if (!members.contains("subscriptions")) {
    return fail(invalid_backup("missing member `subscriptions`"));
  }
  if (members.contains("payments")) backup.payments = std::move(payments.rows());
  if (members.contains("price_changes")) backup.price_changes = std::move(changes.rows());
  return std::optional(std::move(backup));
}

// A file is told by its shape: JSON opens with an array or an object, any
// other text is CSV whose first line names its columns (a header that names
// none of ours is refused there, naming the column).
Result<size_t, std::string> read_import(std::string_view text, const ImportDefaults& defaults,
                                        const RecordSink& take) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && (text[first] == '[' || text[first] == '{')) {
    return read_json(text, defaults, take);
  }
  if (first != std::string_view::npos) return read_csv(text, defaults, take);
  return fail(std::string(
      "无法识别导入的文件: 应为本程序导出的 JSON（订阅记录的数组）或 CSV（首行为字段名）"));
}

Result<std::vector<Subscription>, std::string> read_import(std::string_view text,
                                                           const ImportDefaults& defaults) {
  std::vector<Subscription> records;
  auto read = read_import(text, defaults,
                          [&](ImportedRecord&& r) { records.push_back(std::move(r.record)); });
  if (!read) return fail(std::move(read).error());
  return records;
}

}  // namespace quillory::transfer
