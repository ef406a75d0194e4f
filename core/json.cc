/*
 * Turns the program's records into JSON text and JSON text back into records, with messages that
 * say why an input was refused. Tables of key names and member pointers drive both directions for
 * a single record, so a table's order is the order of the keys written and of the values in a
 * record given as an array. Encoding appends to one string from start to end. Decoding either
 * builds a whole document with parse_json and then picks fields from it, or streams a large
 * top-level array or object to a callback while the text is still being read.
 */
#include "quillory/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#include "quillory/dates.h"
#include "subscription_fields.h"
#include "utf8.h"

namespace quillory {

// Quoted values in messages are cut at this many bytes.
constexpr size_t kMaxQuotedBytes = 64;

// --- Encoding ---------------------------------------------------------------

namespace json_text {

namespace {

// The bytes a JSON string cannot hold as they are: control characters, the
// quote and the backslash.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

// True when one of eight bytes needs escaping: a byte below 0x20, or one equal
// to '"' or '\\' (the usual word-at-a-time tests, exact for "any byte").
bool word_needs_escape(uint64_t w) {
  // Subtracting 0x20 sets the high bit of a byte below 0x20, and the ~w term drops bytes that had
  // that bit before: 0x1F gives 0xFF and is marked, 0xE2 gives 0xC2 and is masked out, so UTF-8
  // text passes. The other two tests turn a match into a zero byte by XOR. A borrow can mark a
  // neighbouring byte wrongly, but it starts only at a byte that is itself a match, so the answer
  // for the whole word still holds.
  constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return (((w - kOnes * 0x20) & ~w & kHighs) | has_zero(w ^ (kOnes * '"')) |
          has_zero(w ^ (kOnes * '\\'))) != 0;
}

}  // namespace

// Bytes that need no escape are copied in runs: run_start is the first byte not yet written, and a
// run is flushed when an escape interrupts it or the text ends. For the three bytes a"b the quote
// flushes a and adds its escape, and the append after the loop writes b. Bytes from 0x80 up pass
// unchanged, so the output is valid UTF-8 only if the input was.
void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const size_t n = s.size();
  size_t run_start = 0;
  for (size_t i = 0; i < n;) {
    // Eight bytes with nothing to escape are passed over at once. A word with a match is entered
    // one byte at a time, the test being repeated from the next offset, and the last seven or
    // fewer bytes go through the table. The bound keeps memcpy inside the text, and memcpy makes
    // the unaligned read well defined.
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, sizeof w);
      if (!word_needs_escape(w)) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = static_cast<unsigned char>(s[i++]);
    if (!kNeedsEscape[c]) continue;
    // i has already moved past the byte to escape, so the pending run ends at i - 1 and the next
    // one starts at i.
    out.append(s.data() + run_start, i - 1 - run_start);
    run_start = i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.data() + run_start, n - run_start);
  out.push_back('"');
}

// What comes out for a finite number has a decimal point or an exponent, so a JSON reader sees a
// floating-point number and not an integer: 1200 is written as 1200.0 and zero as 0.0.
void append_double(std::string& out, double d) {
  // JSON cannot spell infinity or NaN. The null written instead is not a double for assign, so
  // such a value cannot be read back into a number field.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // The scientific form of to_chars gives the shortest round-tripping digits
  // and the decimal exponent; the layout is ours.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  (void)ec;  // 64 bytes always suffice for a double
  const char* p = buf;
  if (*p == '-') out.push_back(*p++);

  // The significant digits without their point: 9.99 arrives as 9.99e+00 and leaves the digits 999
  // and the exponent 0. A shortest double has at most 17 digits, which the buffer holds.
  char digits[32];
  int ndigits = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[ndigits++] = *p;
    ++p;
  }
  int exponent = 0;
  // from_chars takes a leading minus but not a plus, so the plus is stepped over; otherwise the
  // exponent would stay 0.
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);

  // Very small and very large numbers keep an exponent, without zero padding: 1.5e-07 from
  // to_chars becomes 1.5e-7, and 1e16 becomes 1e+16.
  if (exponent < -5 || exponent > 15) {
    out.push_back(digits[0]);
    if (ndigits > 1) {
      out.push_back('.');
      out.append(digits + 1, ndigits - 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    char ebuf[8];
    auto r = std::to_chars(ebuf, ebuf + sizeof ebuf, exponent < 0 ? -exponent : exponent);
    out.append(ebuf, r.ptr);
  } else if (exponent < 0) {
    // For 0.05 the digits are 5 and the exponent is -2, so one zero goes between the point and the
    // digit.
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits, ndigits);
  } else if (ndigits <= exponent + 1) {
    // The digits end before the point does. 1200 has the digits 12 and the exponent 3, so two
    // zeros are added and then the fraction.
    out.append(digits, ndigits);
    out.append(static_cast<size_t>(exponent + 1 - ndigits), '0');
    out += ".0";
  } else {
    // The point falls among the digits: 12.5 has the digits 125 and the exponent 1, so two digits
    // come before it.
    out.append(digits, exponent + 1);
    out.push_back('.');
    out.append(digits + exponent + 1, ndigits - exponent - 1);
  }
}

std::string quoted(std::string_view s) {
  bool cut = false;
  if (s.size() > kMaxQuotedBytes) {
    // The cut moves back while the first byte left out is a UTF-8 continuation byte, so that no
    // character is split. With a three-byte character starting at byte 63, byte 64 is a
    // continuation and the cut lands at 63.
    size_t n = kMaxQuotedBytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s = s.substr(0, n);
    cut = true;
  }
  std::string out;
  append_string(out, s);
  // The closing quote is the last byte of out, so the ellipsis lands inside the quotes. It is
  // added after the escaping and does not count towards the limit.
  if (cut) out.insert(out.size() - 1, "…");
  return out;
}

// Works byte by byte without parsing, so it expects compact JSON; blanks outside strings would be
// copied next to its own. {"a":[],"b":1} becomes an opening brace, a line for each of the two
// members indented by two spaces, and a closing brace on its own line.
std::string pretty(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 2);
  size_t level = 0;
  auto new_line = [&] {
    out.push_back('\n');
    out.append(2 * level, ' ');
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    switch (c) {
      // Commas, colons and brackets inside a string must not be laid out, so the string is copied
      // in one step. A backslash skips the byte after it too, which keeps an escaped quote from
      // ending the string early.
      case '"': {
        // A string as it stands, escaped quotes and all.
        size_t end = i + 1;
        while (end < compact.size() && compact[end] != '"') end += compact[end] == '\\' ? 2 : 1;
        // For a string without its closing quote the search ends at or past the end of the text;
        // the clamp makes the copy stop at the last byte and the outer loop finish.
        end = std::min(end, compact.size() - 1);
        out.append(compact.substr(i, end + 1 - i));
        i = end;
        break;
      }
      case '{':
      case '[':
        out.push_back(c);
        // An empty object or array stays on one line. The closing bracket is consumed here, so its
        // own case does not run and the level is left as it was.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out.push_back(compact[++i]);
        } else {
          ++level;
          new_line();
        }
        break;
      case '}':
      case ']':
        // The level is unsigned, so a closing bracket without a partner must not take it below
        // zero: the next line would ask for a huge indentation.
        if (level > 0) --level;
        new_line();
        out.push_back(c);
        break;
      case ',':
        out.push_back(',');
        new_line();
        break;
      case ':': out += ": "; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace json_text

namespace {

using json_text::Writer;

// The order matters beyond the output: decode matches a record given as an array to these entries
// by position, so moving one changes how such input is read.
const std::array<RecordField<AppSettings>, 3> kSettingsFields = {
    fields::integer("auto_lock_minutes", &AppSettings::auto_lock_minutes),
    fields::text("default_currency", &AppSettings::default_currency),
    fields::integer("remind_days", &AppSettings::remind_days),
};

const std::array<RecordField<Payment>, 9> kPaymentFields = {
    fields::text("subscription_id", &Payment::subscription_id),
    fields::text("due_date", &Payment::due_date),
    fields::text("paid_on", &Payment::paid_on),
    fields::number("amount", &Payment::amount),
    fields::text("currency", &Payment::currency),
    fields::text("status", &Payment::status),
    fields::text("note", &Payment::note),
    fields::text("created_at", &Payment::created_at),
    fields::text("updated_at", &Payment::updated_at),
};

// The complete row, with the values from before the change. to_row_json writes it and
// price_change_from_json reads it back, while the lists made by write_changes leave the before_
// members out.
const std::array<RecordField<PriceChange>, 8> kPriceChangeFields = {
    fields::text("subscription_id", &PriceChange::subscription_id),
    fields::text("effective_from", &PriceChange::effective_from),
    fields::number("price", &PriceChange::price),
    fields::text("currency", &PriceChange::currency),
    fields::text("cycle", &PriceChange::cycle),
    fields::number("before_price", &PriceChange::before_price),
    fields::text("before_currency", &PriceChange::before_currency),
    fields::text("before_cycle", &PriceChange::before_cycle),
};

// What comes before each member of a subscription: the opening brace or a
// comma, and the key; in the export layout also the line break and the
// indentation of a record inside the top-level array. Built from the field
// table at compile time, so that each member costs one append for its key.
constexpr size_t kMembers = kAllSubscriptionFields.size();

// The prefixes lie end to end in bytes. The extra entry of at holds the end of the last one, so
// that each length is a difference of two neighbours.
struct PrefixText {
  std::array<char, 512> bytes{};
  std::array<size_t, kMembers + 1> at{};  // prefix i is bytes[at[i], at[i + 1])
};

// For a key k that is not the first, the compact prefix is a comma, the quoted key and a colon;
// the pretty one adds a line break and four spaces after the comma and a space after the colon. As
// this runs at compile time, names that outgrow the 512 bytes stop the build.
constexpr PrefixText prefix_text(bool pretty) {
  PrefixText t;
  size_t n = 0;
  auto put = [&](std::string_view part) {
    for (char c : part) t.bytes[n++] = c;
  };
  for (size_t i = 0; i < kMembers; ++i) {
    t.at[i] = n;
    put(i == 0 ? "{" : ",");
    if (pretty) put("\n    ");
    put("\"");
    put(kAllSubscriptionFields[i].name);
    put(pretty ? "\": " : "\":");
  }
  t.at[kMembers] = n;
  return t;
}
// These objects have to stay at namespace scope: the prefix views below point into their bytes,
// and a constant may hold pointers only to static storage.
constexpr PrefixText kCompactText = prefix_text(false);
constexpr PrefixText kPrettyText = prefix_text(true);

using MemberPrefixes = std::array<std::string_view, kMembers>;

constexpr MemberPrefixes prefixes_in(const PrefixText& t) {
  MemberPrefixes p;
  for (size_t i = 0; i < kMembers; ++i) p[i] = {t.bytes.data() + t.at[i], t.at[i + 1] - t.at[i]};
  return p;
}
constexpr MemberPrefixes kCompactPrefixes = prefixes_in(kCompactText);
constexpr MemberPrefixes kPrettyPrefixes = prefixes_in(kPrettyText);

// A list of integers; in the export layout one element a line, indented as
// a member's value inside a record of the top-level array.
void append_integers(std::string& out, const std::vector<int32_t>& list, bool pretty) {
  // An empty list is [] in both layouts. In the export layout 7 and 1 give two lines indented by
  // six spaces, and the closing bracket returns to the four spaces of the member's key.
  out.push_back('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    if (pretty) out += "\n      ";
    json_text::append_int(out, list[i]);
  }
  if (pretty && !list.empty()) out += "\n    ";
  out.push_back(']');
}

// Inlined where the field is a constant, so that the record's member is read
// at a fixed offset with no test of its type.
template <typename R>
[[gnu::always_inline]] inline void append_value(std::string& out, const R& record,
                                                const RecordField<R>& field) {
  switch (field.type) {
    case FieldType::kText: json_text::append_string(out, record.*field.text); break;
    case FieldType::kDouble: json_text::append_double(out, record.*field.number); break;
    case FieldType::kInt32: json_text::append_int(out, record.*field.integer); break;
    case FieldType::kInt32List: append_integers(out, record.*field.list, false); break;
  }
}

// Member I of the record, when it has a value: the optional members follow
// the twelve.
template <size_t I>
void append_member(std::string& out, const Subscription& s, const MemberPrefixes& prefixes,
                   bool pretty) {
  // A constant rather than a parameter, so that the test of the type below is settled at compile
  // time and just one branch is built for each member.
  constexpr SubscriptionField field = kAllSubscriptionFields[I];
  if constexpr (I >= kSubscriptionFields.size()) {
    // An optional member without a value leaves neither key nor null. Member 0 is not optional,
    // and it has to stay so, because its prefix carries the record's opening brace.
    if (!kOptionalSubscriptionFields[I - kSubscriptionFields.size()].is_set(s)) return;
  }
  out += prefixes[I];
  if constexpr (field.type == FieldType::kInt32List) {
    append_integers(out, s.*field.list, pretty);
  } else {
    append_value(out, s, field);
  }
}

// One record, compact or laid out as an element of the export's array. The
// listing and the export write every row through here.
void append_subscription(std::string& out, const Subscription& s, bool pretty) {
  const MemberPrefixes& prefixes = pretty ? kPrettyPrefixes : kCompactPrefixes;
  // A fold over the comma operator runs from left to right, so the members are written in table
  // order and the one with the brace comes first.
  [&]<size_t... I>(std::index_sequence<I...>) {
    (append_member<I>(out, s, prefixes, pretty), ...);
  }(std::make_index_sequence<kMembers>());
  // The pretty brace is indented by two spaces, matching the two that SubscriptionListEncoder::add
  // puts before the record's opening brace.
  out += pretty ? "\n  }" : "}";
}

// The row builds its own braces and commas, so it goes straight into the string that the Writer
// gives out for a value.
void write(Writer& w, const Subscription& s) { append_subscription(w.value(), s, false); }

void write(Writer& w, const std::vector<Subscription>& list) {
  w.begin_array();
  for (const auto& s : list) write(w, s);
  w.end_array();
}

void write(Writer& w, const AppSettings& s) {
  w.begin_object();
  for (const RecordField<AppSettings>& field : kSettingsFields) {
    w.key(field.name);
    append_value(w.value(), s, field);
  }
  w.end_object();
}

void write(Writer& w, const Payment& p) {
  w.begin_object();
  for (const RecordField<Payment>& field : kPaymentFields) {
    w.key(field.name);
    append_value(w.value(), p, field);
  }
  w.end_object();
}

void write(Writer& w, const std::vector<Payment>& list) {
  w.begin_array();
  for (const auto& p : list) write(w, p);
  w.end_array();
}

void write(Writer& w, const PriceChange& c) {
  w.begin_object();
  for (const RecordField<PriceChange>& field : kPriceChangeFields) {
    w.key(field.name);
    append_value(w.value(), c, field);
  }
  w.end_object();
}

// The id is needed when changes of several records share one list; a list for a single record can
// do without it.
void write_changes(Writer& w, const std::vector<PriceChange>& list, bool with_id) {
  w.begin_array();
  for (const PriceChange& c : list) {
    w.begin_object();
    if (with_id) {
      w.key("subscription_id"); w.string(c.subscription_id);
    }
    w.key("effective_from"); w.string(c.effective_from);
    w.key("price"); w.number(c.price);
    w.key("currency"); w.string(c.currency);
    w.key("cycle"); w.string(c.cycle);
    w.end_object();
  }
  w.end_array();
}

// The argument's type chooses the form: a plain vector is written without ids, a ChangesOfRecords
// with them.
void write(Writer& w, const std::vector<PriceChange>& list) { write_changes(w, list, false); }
void write(Writer& w, const ChangesOfRecords& c) { write_changes(w, c.list, true); }

void write(Writer& w, const CategoryStat& s) {
  w.begin_object();
  w.key("category"); w.string(s.category);
  w.key("count"); w.number(s.count);
  w.key("monthly_cost"); w.number(s.monthly_cost);
  w.end_object();
}

void write(Writer& w, const DashboardStats& s) {
  w.begin_object();
  w.key("total_subscriptions"); w.number(s.total_subscriptions);
  w.key("active_count"); w.number(s.active_count);
  w.key("monthly_total"); w.number(s.monthly_total);
  w.key("yearly_total"); w.number(s.yearly_total);
  w.key("upcoming_renewals"); write(w, s.upcoming_renewals);
  w.key("category_stats");
  w.begin_array();
  for (const auto& c : s.category_stats) write(w, c);
  w.end_array();
  // The trials and cancel_by keys are left out altogether when they have no value, so a reader
  // must test for the key and not for null.
  if (s.trials) {
    w.key("trials");
    w.begin_object();
    w.key("count"); w.number(s.trials->count);
    w.key("ends"); w.string(s.trials->ends);
    w.end_object();
  }
  if (s.cancel_by) {
    w.key("cancel_by");
    w.begin_object();
    w.key("date"); w.string(s.cancel_by->date);
    w.key("name"); w.string(s.cancel_by->name);
    w.end_object();
  }
  w.end_object();
}

template <typename T>
std::string encode(const T& value) {
  std::string out;
  Writer w(out);
  write(w, value);
  return out;
}

// The size is passed on so that the output is reserved once for the whole list; a plain encode
// would grow the string as it goes.
std::string encode_list(const std::vector<Subscription>& list, bool pretty) {
  SubscriptionListEncoder encoder(pretty, list.size());
  for (const auto& s : list) encoder.add(s);
  return encoder.finish();
}

}  // namespace

SubscriptionListEncoder::SubscriptionListEncoder(bool pretty, size_t expected_records)
    : pretty_(pretty) {
  // Keys, quotes, separators, numbers and (pretty) indentation take about 190
  // or 270 bytes a record; typical texts add about 100.
  out_.reserve(2 + expected_records * (pretty ? 370 : 290));
  out_.push_back('[');
}

// The separator goes before a record and not after it, so the encoder need not know which record
// is the last.
void SubscriptionListEncoder::add(const Subscription& s) {
  if (!empty_) out_.push_back(',');
  empty_ = false;
  if (pretty_) out_ += "\n  ";
  append_subscription(out_, s, pretty_);
}

// Ends the use of the encoder, since the text is moved out of it. With no records added the result
// is [] in both layouts; otherwise the pretty form puts the closing bracket on its own line.
std::string SubscriptionListEncoder::finish() {
  if (pretty_ && !empty_) out_ += "\n";
  out_.push_back(']');
  return std::move(out_);
}

std::string to_json(const Subscription& s) { return encode(s); }
std::string to_json(const std::vector<Subscription>& list) { return encode_list(list, false); }
std::string to_json(const AppSettings& s) { return encode(s); }
std::string to_json(const CategoryStat& s) { return encode(s); }
std::string to_json(const Payment& p) { return encode(p); }
std::string to_json(const std::vector<Payment>& list) { return encode(list); }
std::string to_json(const std::vector<PriceChange>& list) { return encode(list); }
std::string to_json(const ChangesOfRecords& changes) { return encode(changes); }
std::string to_row_json(const PriceChange& c) { return encode(c); }
std::string to_json(const DashboardStats& s) { return encode(s); }

std::string to_json(const rates::Currencies& c) {
  std::string out;
  json_text::Writer w(out);
  w.begin_object();
  w.key("main"); w.string(c.main);
  w.key("codes");
  w.begin_object();
  for (const auto& [sign, code] : c.codes) {
    w.text_key(sign);
    // A sign with no code keeps its key with a null, unlike the optional members of a
    // subscription, which disappear.
    if (code) {
      w.string(*code);
    } else {
      w.value() += "null";
    }
  }
  w.end_object();
  w.key("auto_update"); w.string(c.auto_update);
  w.key("rates");
  w.begin_array();
  for (const rates::Rate& r : c.rates) {
    w.begin_object();
    w.key("code"); w.string(r.code);
    w.key("per_eur"); w.number(r.per_eur);
    w.key("as_of"); w.string(r.as_of);
    w.key("source"); w.string(r.source);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

std::string to_json(const rates::Imported& r) {
  std::string out;
  json_text::Writer w(out);
  w.begin_object();
  w.key("as_of"); w.string(r.as_of);
  // The braces hand the count over as a 32-bit integer and refuse, at compile time, a type that
  // might lose digits on the way.
  w.key("count"); w.number(int32_t{r.count});
  w.end_object();
  return out;
}

std::string to_pretty_json(const std::vector<Subscription>& list) {
  return encode_list(list, true);
}

// --- Decoding ---------------------------------------------------------------

namespace {

using Json = nlohmann::json;

std::string describe_string(const std::string& s) { return "string " + json_text::quoted(s); }

// The digits of an integer literal beyond 64 bits (see parse_json).
std::string_view big_integer_digits(const Json& v) {
  // JSON text has no binary type, so in a value read from text a binary can only be such a
  // literal. The view returned points into v, which has to outlive it.
  const auto& bytes = v.get_binary();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string describe_big_integer(const Json& v) {
  std::string_view digits = big_integer_digits(v);
  // Digits and a minus sign are single bytes, so the cut needs no search for a character boundary
  // as in quoted.
  if (digits.size() <= kMaxQuotedBytes) return "integer `" + std::string(digits) + "`";
  return "integer `" + std::string(digits.substr(0, kMaxQuotedBytes)) + "…`";
}

// Names the value found for a message. Scalars are shown with their value, while arrays and
// objects are named by kind alone, which keeps the message short however large they are.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    // nlohmann's parser stores integers without a minus sign as unsigned. They are printed as
    // such, because one above the int64 range would come out negative.
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float: {
      std::string out = "floating point `";
      json_text::append_double(out, v.get<double>());
      return out + "`";
    }
    case Json::value_t::string: return describe_string(v.get_ref<const std::string&>());
    case Json::value_t::binary: return describe_big_integer(v);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// assign has nothing to store a list with and would report success without touching the record, so
// a list must not get into this table.
static_assert(std::none_of(kSubscriptionFields.begin(), kSubscriptionFields.end(),
                           [](const auto& f) { return f.type == FieldType::kInt32List; }),
              "the twelve fields are texts and numbers");

// Stores `v` into the field, or returns the message describing why not.
template <typename R>
std::optional<std::string> assign(R& record, const RecordField<R>& field, const Json& v) {
  switch (field.type) {
    case FieldType::kText:
      if (!v.is_string()) return invalid_type_message(v, "a string");
      record.*field.text = v.get_ref<const std::string&>();
      return std::nullopt;
    // Integers are accepted for a double, each read in the type it was stored in:
    // 18446744073709551615 taken as int64 would become -1. Beyond 64 bits the kept digits are
    // converted, so 99999999999999999999 becomes 1e20. Large integers are rounded to the nearest
    // double.
    case FieldType::kDouble:
      if (v.is_number_float()) {
        record.*field.number = v.get<double>();
      } else if (v.is_number_integer() && !v.is_number_unsigned()) {
        record.*field.number = static_cast<double>(v.get<int64_t>());
      } else if (v.is_number_unsigned()) {
        record.*field.number = static_cast<double>(v.get<uint64_t>());
      } else if (v.is_binary()) {
        // Digits only (with an optional '-'), so strtod reads them whole.
        record.*field.number = std::strtod(std::string(big_integer_digits(v)).c_str(), nullptr);
      } else {
        return invalid_type_message(v, "a double");
      }
      return std::nullopt;
    case FieldType::kInt32: {
      // A literal past 64 bits is still an integer, so the message speaks of a wrong value and not
      // of a wrong type.
      if (v.is_binary()) return "invalid value: " + describe(v) + ", expected a 32-bit integer";
      if (!v.is_number_integer()) return invalid_type_message(v, "a 32-bit integer");
      bool fits;
      // The unsigned form is compared as unsigned, so that a huge number cannot wrap to a negative
      // one and pass. 3000000000 is refused because the largest value is 2147483647. A float such
      // as 5.0 was turned away above as a wrong type.
      if (v.is_number_unsigned()) {
        fits = v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
      } else {
        const int64_t n = v.get<int64_t>();
        fits = n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max();
      }
      if (!fits) return "invalid value: " + describe(v) + ", expected a 32-bit integer";
      // The value is within 32 bits by now, so reading it as int64 is exact for the unsigned form
      // too.
      record.*field.integer = static_cast<int32_t>(v.get<int64_t>());
      return std::nullopt;
    }
    case FieldType::kInt32List: break;  // only optional keys are lists
  }
  return std::nullopt;
}

template <typename R, size_t N>
Result<R, std::string> decode(const Json& v, const std::array<RecordField<R>, N>& fields,
                              std::string_view struct_name) {
  R record{};
  // An array gives the fields by position. Elements are stored before the length is judged, so a
  // wrong type is reported ahead of a wrong length. For the three settings, [5,"EUR"] stores both
  // values and then fails with "invalid length 2, expected struct AppSettings with 3 elements"; a
  // fourth element would give "expected fewer elements in array".
  if (v.is_array()) {
    const size_t n = v.size();
    for (size_t i = 0; i < n && i < N; ++i) {
      if (auto err = assign(record, fields[i], v[i])) return fail(std::move(*err));
    }
    if (n < N) {
      return fail("invalid length " + std::to_string(n) + ", expected " + std::string(struct_name) +
                  " with " + std::to_string(N) + " elements");
    }
    if (n > N) {
      return fail("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    }
    return record;
  }
  if (!v.is_object()) return fail(invalid_type_message(v, struct_name));

  // The object's keys come in byte order, so a wrong-typed value under any
  // key is reported before a missing field.
  std::array<bool, N> present{};
  // Keys that match no field are passed over without an error. subscription_from_json relies on
  // this, as its optional keys are in the same object and are read in a second pass.
  for (const auto& [key, value] : v.items()) {
    for (size_t i = 0; i < N; ++i) {
      if (key != fields[i].name) continue;
      if (auto err = assign(record, fields[i], value)) return fail(std::move(*err));
      present[i] = true;
      break;
    }
  }
  // With several fields missing, the first in table order is named.
  for (size_t i = 0; i < N; ++i) {
    if (!present[i]) return fail("missing field `" + std::string(fields[i].name) + "`");
  }
  return record;
}

static_assert(std::none_of(kOptionalSubscriptionFields.begin(), kOptionalSubscriptionFields.end(),
                           [](const auto& f) { return f.type == FieldType::kDouble; }),
              "an optional key is an integer, a date or a list of integers");

// An integer of the JSON value in least..most of `field`; nothing for any
// other value, a big integer's digits included.
std::optional<int32_t> integer_in_range(const Json& v, const OptionalSubscriptionField& field) {
  // The upper bound is tested in unsigned form before the conversion to int64, which could
  // otherwise turn a very large number into a negative one.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(field.most)) return std::nullopt;
  } else if (!v.is_number_integer()) {
    return std::nullopt;
  }
  const int64_t n = v.get<int64_t>();
  if (n < field.least || n > field.most) return std::nullopt;
  return static_cast<int32_t>(n);
}

// Stores the value of an optional key into `s`, or returns the message
// describing why not. Runs after the twelve fields are read, so `kept` sees
// them.
std::optional<std::string> take_optional(Subscription& s, const OptionalSubscriptionField& field,
                                         const Json& v) {
  const std::string expected =
      ", expected " + std::string(field.expected) + " for `" + std::string(field.name) + "`";
  auto invalid_type = [&](const Json& found) { return "invalid type: " + describe(found) + expected; };
  auto invalid_value = [&](const Json& found, std::string_view how = {}) {
    return "invalid value: " + describe(found) + std::string(how) + expected;
  };
  switch (field.type) {
    case FieldType::kInt32: {
      // A big integer passes this type test on purpose: integer_in_range then gives nothing for
      // it, and the message says invalid value.
      if (!v.is_number_integer() && !v.is_binary()) return invalid_type(v);
      const auto n = integer_in_range(v, field);
      if (!n) return invalid_value(v);
      // The range check applies to the number as given; what field.kept returns for it is stored
      // without another check.
      s.*field.integer = field.kept != nullptr ? field.kept(s, *n) : *n;
      return std::nullopt;
    }
    case FieldType::kText:
      if (!v.is_string()) return invalid_type(v);
      if (!dates::parse(v.get_ref<const std::string&>())) return invalid_value(v);
      s.*field.text = v.get_ref<const std::string&>();
      return std::nullopt;
    case FieldType::kInt32List: {
      if (!v.is_array()) return invalid_type(v);
      std::vector<int32_t> list;
      list.reserve(v.size());
      for (const Json& element : v) {
        if (!element.is_number_integer() && !element.is_binary()) return invalid_type(element);
        const auto n = integer_in_range(element, field);
        if (!n) return invalid_value(element);
        // Duplicates are refused rather than dropped: [7,3,7] fails at the second 7 with "integer
        // `7` repeated".
        if (std::find(list.begin(), list.end(), *n) != list.end()) {
          return invalid_value(element, " repeated");
        }
        list.push_back(*n);
      }
      // Sorting waits until all elements have been accepted, so the first bad one is reported in
      // the order of the input. The record's list is replaced only after that, and a refused list
      // leaves it as it was.
      sort_leads(list, field);
      s.*field.list = std::move(list);
      return std::nullopt;
    }
    case FieldType::kDouble: break;  // no optional key is a double
  }
  return invalid_type(v);
}

// Builds the value as nlohmann's own DOM parser does, except that an integer
// literal too large for 64 bits (which the reader turns into a double) is kept
// as its digits in a binary value.
class ArgumentReader {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

  // With exceptions off the DOM parser answers an error by returning false, so failures reach the
  // caller as a result and not as a throw.
  explicit ArgumentReader(Json& out) : dom_(out, /*allow_exceptions=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool b) { return dom_.boolean(b); }
  bool number_integer(Json::number_integer_t n) { return dom_.number_integer(n); }
  bool number_unsigned(Json::number_unsigned_t n) { return dom_.number_unsigned(n); }
  // nlohmann reports an integer past 64 bits here with its source text. As a double,
  // 12345678901234567890123 would lose its last digits, and a 32-bit field would see a float
  // instead of an integer out of range. A literal with a point or an exponent goes on as a double.
  bool number_float(Json::number_float_t d, const Json::string_t& lexeme) {
    if (is_integer_literal(lexeme)) {
      // A named value is needed, because the DOM parser takes the binary by non-const reference.
      Json::binary_t digits(std::vector<uint8_t>(lexeme.begin(), lexeme.end()));
      return dom_.binary(digits);
    }
    return dom_.number_float(d, lexeme);
  }
  bool string(Json::string_t& s) { return dom_.string(s); }
  bool binary(Json::binary_t& b) { return dom_.binary(b); }
  // deeper() comes first, so a level that is refused never reaches the DOM parser.
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool key(Json::string_t& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) {
    error_ = e.what();
    return dom_.parse_error(position, token, e);
  }

  // nlohmann's messages start with "[json.exception.parse_error.101] ".
  std::string error() const {
    std::string_view what = error_;
    if (!what.empty() && what.front() == '[') {
      // The prefix is found by its shape and not by its text, so other kinds of nlohmann errors
      // lose theirs too. A message without the closing bracket and space stays whole.
      if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
  }

 private:
  // Opens one more level, or refuses it past kMaxJsonDepth (the reader then
  // stops without a parse error of its own).
  bool deeper() {
    // The test comes before the increment, so exactly kMaxJsonDepth levels are accepted and the
    // next one is refused.
    if (depth_ == kMaxJsonDepth) {
      error_ = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    ++depth_;
    return true;
  }

  static bool is_integer_literal(std::string_view s) {
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  }

  Dom dom_;
  std::string error_;
  int depth_ = 0;
};

}  // namespace

Result<nlohmann::json, std::string> parse_json(std::string_view text) {
  // nlohmann's lexer takes a NUL outside a string for the end of the input, which would let the
  // text after it go unread. The position is counted from 1, so a NUL in front is at byte 1.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail("invalid character NUL at byte " + std::to_string(nul + 1));
  }
  Json out;
  ArgumentReader reader(out);
  // False comes back both for a syntax error and when a callback declines to go on; the reader has
  // put a text in its error in either case. Strict mode makes anything but blanks after the value
  // an error.
  bool ok = Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json,
                            /*strict=*/true);
  // The reader quotes the bytes it read last, possibly cut inside a
  // character: the message is made valid UTF-8.
  if (!ok) return fail(utf8::make_valid(reader.error()));
  return out;
}

namespace {

// What the readers of a top-level array or object share: each scalar goes to
// the reader's scalar(), a parse error keeps the parser's text without its
// "[json.exception…] " prefix, and a sink that stops is told from a failure.
template <typename Reader>
class TopLevelReader {
 public:
  // Each event is wrapped in a lambda that replays it on an ArgumentReader. The derived reader
  // decides which one, or refuses the event, and calls the lambda before returning, so capturing
  // by reference is enough.
  bool null() { return self().scalar([](ArgumentReader& r) { return r.null(); }); }
  bool boolean(bool b) { return self().scalar([&](ArgumentReader& r) { return r.boolean(b); }); }
  bool number_integer(Json::number_integer_t n) {
    return self().scalar([&](ArgumentReader& r) { return r.number_integer(n); });
  }
  bool number_unsigned(Json::number_unsigned_t n) {
    return self().scalar([&](ArgumentReader& r) { return r.number_unsigned(n); });
  }
  bool number_float(Json::number_float_t d, const Json::string_t& lexeme) {
    return self().scalar([&](ArgumentReader& r) { return r.number_float(d, lexeme); });
  }
  bool string(Json::string_t& s) {
    return self().scalar([&](ArgumentReader& r) { return r.string(s); });
  }
  bool binary(Json::binary_t& b) {
    return self().scalar([&](ArgumentReader& r) { return r.binary(b); });
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string_view what = e.what();
    if (!what.empty() && what.front() == '[') {
      if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    error_ = what;
    return false;
  }

  bool stopped() const { return stopped_; }
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
  bool stopped_ = false;

 private:
  // The derived class passes itself as Reader, which is what makes this cast valid. Its scalar()
  // is private, hence the friend declarations there.
  Reader& self() { return static_cast<Reader&>(*this); }
};

// Reads `text` with a Reader handing its values to `each`.
template <typename Reader, typename Sink>
Result<void, std::string> read_top_level(std::string_view text, const Sink& each) {
  // Runs over the whole text before parsing, so nothing has been handed on when a NUL is reported.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail("invalid character NUL at byte " + std::to_string(nul + 1));
  }
  Reader reader(each);
  bool ok = Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json,
                            /*strict=*/true);
  // A sink that returns false ends the reading as a success, and the rest of the text is not
  // checked; a sink that stops for an error has to keep that error itself. A syntax error further
  // on does fail, but by then the values before it have been handed on.
  if (ok || reader.stopped()) return {};
  return fail(utf8::make_valid(reader.error()));
}

// Builds the elements of a top-level array one by one with an ArgumentReader
// each, and hands each finished element on.
class ElementReader : public TopLevelReader<ElementReader> {
 public:
  explicit ElementReader(const std::function<bool(Json&)>& each) : each_(each) {}

  // Keys count towards the limit along with containers and scalars: the element {"a":1} uses
  // three, for the object, the key and the number.
  bool key(Json::string_t& k) { return counted() && element_->key(k); }
  bool start_object(std::size_t n) {
    // An object at the top is refused when it opens. The empty one passed along serves only to be
    // described as a map.
    if (depth_ == 0) return not_an_array(Json::object());
    return open([&](ArgumentReader& r) { return r.start_object(n); });
  }
  bool start_array(std::size_t n) {
    // The outer array is not built at all, just noted in the depth. For [{"a":1},5] the object
    // takes the depth from 1 to 2 and its end brings it back to 1, which hands it on; then 5 is
    // begun and finished in one call.
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return open([&](ArgumentReader& r) { return r.start_array(n); });
  }
  bool end_object() { return close([](ArgumentReader& r) { return r.end_object(); }); }
  bool end_array() {
    if (depth_ == 1) {
      depth_ = 0;
      return true;
    }
    return close([](ArgumentReader& r) { return r.end_array(); });
  }

 private:
  friend class TopLevelReader<ElementReader>;

  template <typename F>
  bool scalar(F f) {
    // A lone scalar is built in a temporary value just for the message, so that a big integer is
    // still described by its digits.
    if (depth_ == 0) {
      Json value;
      ArgumentReader reader(value);
      f(reader);
      return not_an_array(value);
    }
    if (depth_ > 1) return counted() && f(*element_);
    begin_element();
    f(*element_);
    return finish_element();
  }
  template <typename F>
  bool open(F f) {
    if (depth_ == 1) begin_element();
    // The depth includes the outer array, so the total allowed matches parse_json. The element's
    // own ArgumentReader counts one level less and cannot reach its limit first, which ensures
    // that the message with the element's number is the one reported.
    if (depth_ == kMaxJsonDepth) {
      error_ = "element " + std::to_string(elements_) + " is nested deeper than " +
               std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    ++depth_;
    return counted() && f(*element_);
  }
  // Counts one more value of the element, or refuses it past
  // kMaxElementValues.
  bool counted() {
    // The count starts anew with each element, so it bounds the memory of one element and not the
    // length of the array.
    if (++values_ <= kMaxElementValues) return true;
    error_ = "element " + std::to_string(elements_) + " holds more than " +
             std::to_string(kMaxElementValues) + " values";
    return false;
  }
  template <typename F>
  bool close(F f) {
    f(*element_);
    --depth_;
    return depth_ == 1 ? finish_element() : true;
  }
  void begin_element() {
    // The value is cleared before the reader is made, because the reader builds straight into it.
    // This also gives a fresh value after a sink has moved from the last one.
    current_ = Json();
    element_.emplace(current_);
    ++elements_;
    values_ = 0;
  }
  bool finish_element() {
    // The reader holds references into current_, and the sink may change or move that value, so
    // the reader goes first.
    element_.reset();
    if (!each_(current_)) {
      stopped_ = true;
      return false;
    }
    return true;
  }
  bool not_an_array(const Json& found) {
    error_ = invalid_type_message(found, "a sequence");
    return false;
  }

  // Kept by reference, so the callback has to outlive the reader; in read_top_level the reader is
  // a local and ends before the call returns.
  const std::function<bool(Json&)>& each_;
  int depth_ = 0;  // 0: outside the array; 1: between its elements
  size_t elements_ = 0;  // elements begun
  size_t values_ = 0;    // values of the element being built
  Json current_;
  std::optional<ArgumentReader> element_;
};

}  // namespace

// Elements reach the callback in the order of the text, and each one is overwritten by the next,
// so a callback that wants to keep one must copy it or move it out.
Result<void, std::string> for_each_json_element(std::string_view text,
                                                const std::function<bool(Json&)>& each) {
  return read_top_level<ElementReader>(text, each);
}

namespace {

// Reads the members of a top-level object: an array's elements one by one,
// as ElementReader reads them, and any other value whole, each built with an
// ArgumentReader of its own.
class MemberReader : public TopLevelReader<MemberReader> {
 public:
  explicit MemberReader(const MemberSink& each) : each_(each) {}

  // Outside a value the key names the next member and stays set through all elements of its array.
  // A key that occurs twice is handed on twice, where parse_json would keep only the last value.
  bool key(Json::string_t& k) {
    if (!building()) {
      key_ = k;
      return true;
    }
    return counted() && element_->key(k);
  }
  bool start_object(std::size_t n) {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return open([&](ArgumentReader& r) { return r.start_object(n); });
  }
  bool start_array(std::size_t n) {
    if (depth_ == 0) return not_an_object(Json::array());
    // Only an array that is a member's direct value is split up; one nested in it is an element
    // and is built whole. {"v":1,"list":[2,3]} gives v with 1, list with an empty array, then list
    // with 2 and with 3, the last two marked as elements. The announcement is what lets the sink
    // see an array that is empty.
    if (!building() && depth_ == 1) {
      // A member array: announced, then its elements one by one.
      depth_ = 2;
      in_array_ = true;
      Json announced = Json::array();
      return hand_on(announced, false);
    }
    return open([&](ArgumentReader& r) { return r.start_array(n); });
  }
  bool end_object() {
    // With no value under construction, this brace can only be the end of the top-level object.
    if (!building()) {
      depth_ = 0;
      return true;
    }
    return close([](ArgumentReader& r) { return r.end_object(); });
  }
  bool end_array() {
    if (!building()) {
      depth_ = 1;
      in_array_ = false;
      return true;
    }
    return close([](ArgumentReader& r) { return r.end_array(); });
  }

 private:
  friend class TopLevelReader<MemberReader>;

  bool building() const { return element_.has_value(); }

  template <typename F>
  bool scalar(F f) {
    if (depth_ == 0) {
      Json value;
      ArgumentReader reader(value);
      f(reader);
      return not_an_object(value);
    }
    if (building()) return counted() && f(*element_);
    begin_value();
    f(*element_);
    return finish_value();
  }
  template <typename F>
  bool open(F f) {
    if (!building()) {
      begin_value();
      started_at_ = depth_;
    }
    // The outer object and a member array count as levels here but not in the value's own
    // ArgumentReader, so this check is reached first and the message can name the member.
    if (depth_ == kMaxJsonDepth) {
      error_ = "member " + json_text::quoted(key_) + " is nested deeper than " +
               std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    ++depth_;
    return counted() && f(*element_);
  }
  template <typename F>
  bool close(F f) {
    f(*element_);
    --depth_;
    // A member's value begins at depth 1 and an element of a member array at depth 2, so the end
    // is found by comparing with the depth at the start and not with a fixed number.
    return depth_ == started_at_ ? finish_value() : true;
  }
  bool counted() {
    // Each element of a member array is a value with its own count, so the array itself may be of
    // any length.
    if (++values_ <= kMaxElementValues) return true;
    error_ = "member " + json_text::quoted(key_) + " holds a value of more than " +
             std::to_string(kMaxElementValues) + " values";
    return false;
  }
  void begin_value() {
    current_ = Json();
    element_.emplace(current_);
    started_at_ = depth_;
    values_ = 0;
  }
  bool finish_value() {
    // As in ElementReader, the reader that points into current_ must be gone before the sink gets
    // the value.
    element_.reset();
    return hand_on(current_, in_array_);
  }
  bool hand_on(Json& value, bool element) {
    if (!each_(key_, value, element)) {
      stopped_ = true;
      return false;
    }
    return true;
  }
  bool not_an_object(const Json& found) {
    error_ = invalid_type_message(found, "a map");
    return false;
  }

  const MemberSink& each_;
  int depth_ = 0;  // 0: outside the object; 1: between its members; 2: in a member array
  int started_at_ = 0;  // the depth at which the value being built began
  bool in_array_ = false;
  size_t values_ = 0;
  std::string key_;
  Json current_;
  std::optional<ArgumentReader> element_;
};

}  // namespace

Result<void, std::string> for_each_json_member(std::string_view text, const MemberSink& each) {
  return read_top_level<MemberReader>(text, each);
}

// The wording shared by whole documents and single fields, for example "invalid type: null,
// expected a string".
std::string invalid_type_message(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

Result<Subscription, std::string> subscription_from_json(const nlohmann::json& v) {
  auto decoded = decode(v, kSubscriptionFields, "struct Subscription");
  // A record given as an array has places for the required fields alone, so the optional ones keep
  // their initial values.
  if (!decoded || !v.is_object()) return decoded;
  for (const OptionalSubscriptionField& field : kOptionalSubscriptionFields) {
    // An absent key is fine, but a null is not taken for absence: take_optional refuses it as a
    // wrong type.
    const auto value = v.find(field.name);
    if (value == v.end()) continue;
    if (auto err = take_optional(decoded.value(), field, *value)) return fail(std::move(*err));
  }
  return decoded;
}

namespace {

std::string invalid_value_for(std::string_view found, std::string_view expected,
                              std::string_view key) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected) +
         " for `" + std::string(key) + "`";
}

// The key is named in the message because a payment holds more than one date, and the value alone
// would not tell which was wrong.
std::optional<std::string> date_problem(std::string_view key, const std::string& date) {
  if (dates::parse(date)) return std::nullopt;
  return invalid_value_for("string " + json_text::quoted(date), "a date YYYY-MM-DD", key);
}

// parse_json refuses numbers past a double's range, but an integer literal
// of hundreds of digits is read as its digits and comes out infinite.
std::optional<std::string> amount_problem(std::string_view key, double amount) {
  // A non-finite amount would be written as null, which decode refuses, so it is stopped before it
  // can get into a record.
  if (std::isfinite(amount)) return std::nullopt;
  return invalid_value_for("a number beyond the range of a double", "a finite amount", key);
}

}  // namespace

// Takes a finished Payment, so it serves one that did not come from JSON as well. Checks run in a
// fixed order and the first problem is returned; nothing means that the dates, the amount and the
// status were accepted.
std::optional<std::string> payment_problem(const Payment& p) {
  if (auto bad = date_problem("due_date", p.due_date)) return bad;
  if (auto bad = date_problem("paid_on", p.paid_on)) return bad;
  if (auto bad = amount_problem("amount", p.amount)) return bad;
  // The comparison is exact, so Paid with a capital is refused.
  if (p.status != "paid" && p.status != "skipped") {
    return invalid_value_for("string " + json_text::quoted(p.status), "`paid` or `skipped`",
                             "status");
  }
  return std::nullopt;
}

// Types and missing fields are settled by decode before the contents are looked at, so
// payment_problem sees a record with all its fields filled.
Result<Payment, std::string> payment_from_json(const nlohmann::json& v) {
  auto decoded = decode(v, kPaymentFields, "struct Payment");
  if (!decoded) return decoded;
  if (auto bad = payment_problem(decoded.value())) return fail(std::move(*bad));
  return decoded;
}

// Beyond the types, this checks the date and both amounts, since the earlier price is stored as
// well as the new one. The currencies and cycles are taken as any text.
Result<PriceChange, std::string> price_change_from_json(const nlohmann::json& v) {
  auto decoded = decode(v, kPriceChangeFields, "struct PriceChange");
  if (!decoded) return decoded;
  const PriceChange& c = decoded.value();
  if (auto bad = date_problem("effective_from", c.effective_from)) return fail(std::move(*bad));
  if (auto bad = amount_problem("price", c.price)) return fail(std::move(*bad));
  if (auto bad = amount_problem("before_price", c.before_price)) return fail(std::move(*bad));
  return decoded;
}

// Only types and the 32-bit range are checked here; whether the minutes and days make sense is
// left to the caller.
Result<AppSettings, std::string> settings_from_json(const nlohmann::json& v) {
  return decode(v, kSettingsFields, "struct AppSettings");
}

}  // namespace quillory
