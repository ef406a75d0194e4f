#pragma once

// The JSON text of the records: the encoders, the readers of a command's
// arguments and of an import's array, and the decoders.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillory/models.h"
#include "quillory/rates.h"
#include "quillory/result.h"

namespace quillory {

// --- Encoding ---------------------------------------------------------------
// Compact JSON: no whitespace between tokens. Keys in declaration order.

namespace json_text {
// Appends `s` as a JSON string. Escapes only '"', '\\' and controls below
// U+0020; every other byte is copied as it is.
void append_string(std::string& out, std::string_view s);
// Appends the shortest round-tripping decimal; whole values keep ".0"; plain
// notation for decimal exponents -5..15, else e.g. 1e+16 / 1.5e-7; non-finite
// values as null.
void append_double(std::string& out, double d);
inline void append_int(std::string& out, int64_t n) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}
// `s` as a JSON string for a message: on one line, and cut at a character
// boundary after 64 bytes with "…" before the closing quote.
std::string quoted(std::string_view s);
// Compact JSON text (as Writer writes it) in the export layout: two spaces
// per level, one member or element per line, ": " after a key, no trailing
// newline; an empty array or object stays "[]" or "{}". The listing's compact
// text comes out as export_data's.
std::string pretty(std::string_view compact);

// Streams compact JSON tokens into a text, tracking per nesting level
// whether the container has had a member yet (for the commas).
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // REQUIRES: nothing in `k` needs escaping (keys are the program's own
  // constants).
  void key(std::string_view k) {
    separate();
    out_.push_back('"');
    out_ += k;
    out_ += "\":";
    after_key_ = true;
  }
  // A key that is the user's text, escaped as a string is.
  void text_key(std::string_view k) {
    separate();
    append_string(out_, k);
    out_.push_back(':');
    after_key_ = true;
  }
  void string(std::string_view s) {
    separate();
    append_string(out_, s);
  }
  void number(int32_t n) {
    separate();
    append_int(out_, n);
  }
  void number(int64_t n) {
    separate();
    append_int(out_, n);
  }
  void number(double d) {
    separate();
    append_double(out_, d);
  }
  // The text, for a value written by other code in its place.
  std::string& value() {
    separate();
    return out_;
  }

 private:
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ == 0) return;
    const uint64_t bit = uint64_t{1} << depth_;
    if (has_member_ & bit) out_.push_back(',');
    has_member_ |= bit;
  }
  void open(char bracket) {
    separate();
    out_.push_back(bracket);
    ++depth_;
    has_member_ &= ~(uint64_t{1} << depth_);
  }
  void close(char bracket) {
    --depth_;
    out_.push_back(bracket);
  }

  std::string& out_;
  bool after_key_ = false;
  int depth_ = 0;
  uint64_t has_member_ = 0;  // bit n: level n has written a member
};
}  // namespace json_text

std::string to_json(const Subscription& s);
std::string to_json(const std::vector<Subscription>& list);
std::string to_json(const AppSettings& s);
std::string to_json(const CategoryStat& s);
// {"subscription_id","due_date","paid_on","amount","currency","status","note",
// "created_at","updated_at"}.
std::string to_json(const Payment& p);
std::string to_json(const std::vector<Payment>& list);
// A record's changes as get_price_changes answers them: each
// {"effective_from","price","currency","cycle"}.
std::string to_json(const std::vector<PriceChange>& list);
// Changes of several records: each {"subscription_id","effective_from","price",
// "currency","cycle"}.
struct ChangesOfRecords {
  const std::vector<PriceChange>& list;
};
std::string to_json(const ChangesOfRecords& changes);
std::string to_json(const DashboardStats& s);
// A change of terms as the store holds it, for the backup:
// {"subscription_id","effective_from","price","currency","cycle",
// "before_price","before_currency","before_cycle"}.
std::string to_row_json(const PriceChange& c);
// {"main","codes":{sign: code or null…},"auto_update","rates":[{"code",
// "per_eur","as_of","source"}…]}, the codes and rates in their order.
std::string to_json(const rates::Currencies& c);
// {"as_of","count"}.
std::string to_json(const rates::Imported& r);

// The export layout: two spaces per level, one member or element per line, no
// trailing newline; an empty list is "[]".
std::string to_pretty_json(const std::vector<Subscription>& list);

// Encodes a list of subscriptions one record at a time, so a caller reading
// rows can write them out without holding them all.
class SubscriptionListEncoder {
 public:
  // `expected_records` only sizes the buffer up front.
  SubscriptionListEncoder(bool pretty, size_t expected_records = 0);
  void add(const Subscription& s);
  // The text: "[...]" in the chosen layout. The encoder is spent afterwards.
  std::string finish();

 private:
  std::string out_;
  bool pretty_;
  bool empty_ = true;
};

// --- Decoding ---------------------------------------------------------------

// The deepest nesting of arrays and objects the JSON readers below build. A
// record needs two levels (the argument object or the file's array, and the
// record in it); the rest is room for keys a later version may add. Deeper
// text is refused as soon as it opens one level too many, so no reader builds
// a chain of thousands of values and no walk over a parsed value runs deep.
inline constexpr int kMaxJsonDepth = 8;
// The most values (keys, scalars, arrays and objects, at any depth) one
// element of for_each_json_element may hold. A record has a dozen fields;
// past this limit the reading stops rather than build an element of millions
// of tiny values, each costing many times its bytes of text.
inline constexpr size_t kMaxElementValues = 1024;

// Parses the argument text of a command: exactly one JSON value and nothing
// after it. A NUL byte anywhere is an error (the JSON reader would take it for
// the end of the text and ignore what follows), and so is nesting deeper
// than kMaxJsonDepth ("nesting deeper than 8 levels"). An integer literal
// too large for 64 bits is kept as its digits in a binary value, which JSON
// text never yields otherwise, so the decoders can report it as the integer
// it is. On failure the error is the reader's one-line message, made valid
// UTF-8.
Result<nlohmann::json, std::string> parse_json(std::string_view text);
// Reads a text that must be one JSON array, one element at a time: each is
// built as parse_json builds a value and handed to `each`, then dropped, so
// the whole array is never held. `each` returns false to stop the reading,
// which then succeeds. Fails with the reader's message (as parse_json's) when
// the text is not JSON, or "invalid type: map, expected a sequence" and the
// like when it is not an array; nesting deeper than kMaxJsonDepth (the array
// counting as one level) and an element of more than kMaxElementValues values
// fail too ("element 3 is nested deeper than 8 levels", "element 3 holds more
// than 1024 values").
Result<void, std::string> for_each_json_element(std::string_view text,
                                                const std::function<bool(nlohmann::json&)>& each);
// Strict decoders for the two records the interface sends. Accept an object
// (unknown keys ignored) or an array of all fields in declaration order. On
// failure the error is a one-line message such as "missing field `notes`".
// A subscription object may carry, after the twelve fields, `billing_day`
// (an integer 1..31, kept as kept_billing_day says), `trial_ends` (a real
// date YYYY-MM-DD), `notice_days` (an integer 1..365) and `extra_reminders`
// (an array of distinct integers 0..365, kept largest first; an empty array
// is none). Any other value of these keys is refused with a message naming
// the key, e.g. "invalid value: integer `7` repeated, expected a sequence of
// distinct numbers of days 0-365 for `extra_reminders`".

Result<Subscription, std::string> subscription_from_json(const nlohmann::json& v);
Result<AppSettings, std::string> settings_from_json(const nlohmann::json& v);
// A payment: an object or an array of its nine fields in order, as the
// decoders above read them; the dates must be real dates YYYY-MM-DD, the
// amount finite and the status `paid` or `skipped`, else a message naming
// the key, e.g. "invalid value: string \"2027-02-30\", expected a date
// YYYY-MM-DD for `due_date`".
Result<Payment, std::string> payment_from_json(const nlohmann::json& v);
// Why a payment cannot be stored as it is (the checks of payment_from_json
// beyond the types), or nothing.
std::optional<std::string> payment_problem(const Payment& p);
// A change of terms as to_row_json writes it (an object, or an array of its
// eight fields in order): effective_from a real date, both prices finite.
Result<PriceChange, std::string> price_change_from_json(const nlohmann::json& v);

// Reads a text that must be one JSON object, one member at a time: a member
// whose value is an array is announced to `each` with an empty array and
// `element` false, then each element is built and handed on with `element`
// true; any other value is built whole and handed on with `element` false.
// Each value handed on is built as for_each_json_element builds an element
// (kMaxJsonDepth counting the object as one level, kMaxElementValues), so
// the whole object is never held. `each` returns false to stop the reading,
// which then succeeds. Fails with the reader's message, or "invalid type:
// sequence, expected a map" and the like when the text is no object.
using MemberSink = std::function<bool(std::string_view key, nlohmann::json& value, bool element)>;
Result<void, std::string> for_each_json_member(std::string_view text, const MemberSink& each);

// The message for a JSON value of the wrong type, e.g.
// `invalid type: integer `5`, expected a string`.
std::string invalid_type_message(const nlohmann::json& found, std::string_view expected);

}  // namespace quillory
