/*
 * Pins the exact JSON text written for numbers, strings, settings, dashboards and subscriptions,
 * and the exact values or refusal messages that decoding gives. The encoder tests climb from
 * single doubles and strings to whole records, compact and pretty. Many decoder tests take the
 * encoder's own output, parse it, change one key and decode the result, so an encoder fault can
 * show up there too. Records come from make_subscription, whose defaults (price 15, ¥, monthly)
 * appear in the expected texts. The tests share no mutable state and need no order.
 */
#include "quillory/json.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "test_util.h"

namespace quillory {
namespace {

using nlohmann::json;

// append_double adds to the end of its string, so each call starts from an empty one.
std::string encode_double(double d) {
  std::string out;
  json_text::append_double(out, d);
  return out;
}

// Whole values keep ".0", so they read back as floating point. Plain notation holds at 0.00001 and
// at 1234567890123456, while 0.000001 and 1e16 take an exponent, signed either way. JSON has no
// infinity or NaN, so these become null. The product 43.3 * 12.0 must show its rounding
// (519.5999999999999), not a tidied 519.6.
TEST(JsonEncoder, DoubleFormat) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {15.0, "15.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1000000000000000.0, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e+16"},
      {1.25e17, "1.25e+17"},
      {-1e300, "-1e+300"},
      {519.5999999999999, "519.5999999999999"},
      {43.3 * 12.0, "519.5999999999999"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_double(c.value), c.text) << "value " << c.value;
  }
}

TEST(JsonEncoder, DoublesReadBackExactly) {
  // Compared with == and no tolerance, since the digits written must name the same double.
  // 9.999999999999999e15 lies just under 1e16, where the exponent form is already in use.
  for (double d : {0.1, 1.0 / 3.0, 123456.789, 9.999999999999999e15, 1e-5 * 3, 6.02214076e23}) {
    EXPECT_EQ(json::parse(encode_double(d)).get<double>(), d);
  }
}

// Quotes, backslashes and bytes below 0x20 are escaped; the slash, 0x7f and multi-byte UTF-8 pass
// unchanged. The strings with control bytes are built with a length, because a plain literal would
// end at the embedded nul.
TEST(JsonEncoder, StringEscaping) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
      {"¥ 流媒体 /", "\"¥ 流媒体 /\""},
      {"\x7f", "\"\x7f\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    std::string out;
    json_text::append_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }

  // Long texts are scanned eight bytes at a time: every kind of byte that
  // must be escaped, and its clean neighbours, at every position of three
  // words, against a byte-by-byte escaper.
  auto escaped = [](unsigned char c) -> std::string {
    // Of the control bytes tried below, only the newline has a short escape. Adding one such as
    // 0x09 to the list needs a case here as well.
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\n': return "\\n";
    }
    // The parameter is unsigned so that 0x80 and above do not turn negative and fall below 0x20.
    if (c >= 0x20) return std::string(1, static_cast<char>(c));
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", c);
    return buf;
  };
  // The values straddle each limit: 0x1f and 0x20, the neighbours of the quote (0x22) and of the
  // backslash (0x5c). 0xa2 and 0xdc are those two with the top bit set, which a word-wide scan
  // that loses that bit would escape by mistake.
  for (unsigned char c : {0x00, 0x01, 0x0a, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x5b, 0x5c, 0x5d, 0x7f,
                          0x80, 0xa2, 0xdc, 0xff}) {
    for (size_t at = 0; at < 24; ++at) {
      std::string in(24, 'a');
      in[at] = static_cast<char>(c);
      std::string expected = "\"";
      for (unsigned char b : in) expected += escaped(b);
      expected += "\"";
      std::string out;
      json_text::append_string(out, in);
      EXPECT_EQ(out, expected) << "byte " << int(c) << " at " << at;
    }
  }
}

// The compact layout has no spaces and a fixed key order. The whole price 10 is written as 10.0,
// and a negative remind_days goes out as it is.
TEST(JsonEncoder, SubscriptionCompactKeysInOrder) {
  Subscription s = testing::make_subscription("a1");
  s.currency = "$";
  s.price = 10;
  s.remind_days = -4;
  EXPECT_EQ(to_json(s),
            R"({"id":"a1","name":"Service a1","category":"流媒体","price":10.0,"cycle":"monthly",)"
            R"("currency":"$","next_billing_date":"2026-01-15","remind_days":-4,"status":"active",)"
            R"("notes":"","created_at":"2026-01-01T08:00:00.000Z","updated_at":"2026-01-01T08:00:00.000Z"})");
}

// billing_day follows the twelve fields, only where the date's own day is
// not the anchor, in both layouts.
TEST(JsonEncoder, BillingDayOnlyWhereTheDateLeftIt) {
  Subscription s = testing::make_subscription("b", "2027-02-28");
  const std::string plain = to_json(s);
  s.billing_day = 28;  // the date's own day: nothing to say
  EXPECT_EQ(to_json(s), plain);
  s.billing_day = 31;
  // Dropping the last character of the plain text removes its closing brace, so the extra key can
  // be appended and the object closed again.
  EXPECT_EQ(to_json(s), plain.substr(0, plain.size() - 1) + R"(,"billing_day":31})");
  EXPECT_TRUE(to_pretty_json({s}).ends_with(
      "\"updated_at\": \"2026-01-01T08:00:00.000Z\",\n    \"billing_day\": 31\n  }\n]"));
}

// The contract's terms follow the twelve fields (and billing_day) in a fixed
// order, each only where set, the leads as an array in both layouts.
TEST(JsonEncoder, ContractTermsFollowTheTwelveOnlyWhereSet) {
  Subscription s = testing::make_subscription("t", "2027-02-28");
  const std::string plain = to_json(s);
  s.billing_day = 31;
  s.trial_ends = "2027-02-27";
  s.notice_days = 30;
  s.extra_reminders = {30, 7, 0};
  EXPECT_EQ(to_json(s), plain.substr(0, plain.size() - 1) +
                            R"(,"billing_day":31,"trial_ends":"2027-02-27","notice_days":30,)"
                            R"("extra_reminders":[30,7,0]})");
  // The pretty layout puts each lead on a line of its own, one level deeper than the key.
  EXPECT_TRUE(to_pretty_json({s}).ends_with(
      "\"billing_day\": 31,\n    \"trial_ends\": \"2027-02-27\",\n    \"notice_days\": 30,\n"
      "    \"extra_reminders\": [\n      30,\n      7,\n      0\n    ]\n  }\n]"))
      << to_pretty_json({s});
  // The round trip can be exact because the leads already stand longest first, the order in which
  // ContractTerms below gets them back, and because 31 is a valid anchor for 28 February.
  auto back = subscription_from_json(json::parse(to_json(s)));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), s);

  // Zero, an empty string and an empty list each mean "not set". notice_days stays at 30, so the
  // key after the twelve fields is now a different one and the commas must still be right.
  s.billing_day = 0;
  s.trial_ends.clear();
  s.extra_reminders = {1};
  EXPECT_EQ(to_json(s),
            plain.substr(0, plain.size() - 1) + R"(,"notice_days":30,"extra_reminders":[1]})");
}

// Empty lists and zero sums are written out, unlike the optional terms of a subscription.
TEST(JsonEncoder, SettingsAndEmptyDashboard) {
  EXPECT_EQ(to_json(AppSettings{5, "¥", 3}),
            R"({"auto_lock_minutes":5,"default_currency":"¥","remind_days":3})");
  EXPECT_EQ(to_json(DashboardStats{}),
            R"({"total_subscriptions":0,"active_count":0,"monthly_total":0.0,"yearly_total":0.0,)"
            R"("upcoming_renewals":[],"category_stats":[]})");
}

TEST(JsonEncoder, DashboardWithLists) {
  DashboardStats d;
  d.total_subscriptions = 2;
  d.active_count = 1;
  d.monthly_total = 43.3;
  // The same product as in DoubleFormat, so its rounding must survive inside a whole document.
  d.yearly_total = 43.3 * 12.0;
  d.upcoming_renewals.push_back(testing::make_subscription("x"));
  d.category_stats.push_back({"音乐", 1, 43.3});
  const std::string out = to_json(d);
  EXPECT_NE(out.find(R"("yearly_total":519.5999999999999,"upcoming_renewals":[{"id":"x",)"),
            std::string::npos);
  // The closing brace in the fragment shows that category_stats comes last.
  EXPECT_NE(out.find(R"("category_stats":[{"category":"音乐","count":1,"monthly_cost":43.3}]})"),
            std::string::npos);
  // The checks above look only at fragments; parsing shows that the whole text is valid JSON.
  EXPECT_EQ(json::parse(out)["upcoming_renewals"][0]["id"], "x");
}

// An empty list is just "[]", with no line break. With two records, the expected prefix covers the
// first one whole and the separator before the second, and the suffix shows that nothing follows
// the last bracket. The line break in the notes must stay escaped.
TEST(JsonEncoder, PrettyExportLayout) {
  EXPECT_EQ(to_pretty_json({}), "[]");
  Subscription s = testing::make_subscription("p1");
  s.notes = "line1\nline2";
  const std::string expected =
      "[\n"
      "  {\n"
      "    \"id\": \"p1\",\n"
      "    \"name\": \"Service p1\",\n"
      "    \"category\": \"流媒体\",\n"
      "    \"price\": 15.0,\n"
      "    \"cycle\": \"monthly\",\n"
      "    \"currency\": \"¥\",\n"
      "    \"next_billing_date\": \"2026-01-15\",\n"
      "    \"remind_days\": 3,\n"
      "    \"status\": \"active\",\n"
      "    \"notes\": \"line1\\nline2\",\n"
      "    \"created_at\": \"2026-01-01T08:00:00.000Z\",\n"
      "    \"updated_at\": \"2026-01-01T08:00:00.000Z\"\n"
      "  },\n"
      "  {\n"
      "    \"id\": \"p2\",";
  const std::string out = to_pretty_json({s, testing::make_subscription("p2")});
  EXPECT_EQ(out.substr(0, expected.size()), expected);
  EXPECT_TRUE(out.ends_with(".000Z\"\n  }\n]")) << out;
}

// --- Decoding ---------------------------------------------------------------

json full_subscription() { return json::parse(to_json(testing::make_subscription("id-1"))); }

// An unknown key, whatever its value, is ignored and leaves the record equal to the original.
TEST(JsonDecoder, SubscriptionRoundTripAndExtraKeys) {
  json v = full_subscription();
  v["ui_only_flag"] = json::array({1, 2});
  auto r = subscription_from_json(v);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), testing::make_subscription("id-1"));
}

TEST(JsonDecoder, ArrayForm) {
  const Subscription s = testing::make_subscription("z");
  // The values stand in the order in which the encoder writes the twelve keys; position alone
  // tells the fields apart.
  json arr = json::array({s.id, s.name, s.category, s.price, s.cycle, s.currency, s.next_billing_date,
                     s.remind_days, s.status, s.notes, s.created_at, s.updated_at});
  auto r = subscription_from_json(arr);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), s);

  auto settings = settings_from_json(json::parse(R"([10, "$", 7])"));
  ASSERT_TRUE(settings.ok()) << settings.error();
  EXPECT_EQ(settings.value(), (AppSettings{10, "$", 7}));
}

// An integer is as good as a floating-point price, and a negative one is not refused.
// 18446744073709551615 is the largest unsigned 64-bit integer; as a double it rounds up to 2^64,
// on both sides of the comparison.
TEST(JsonDecoder, PriceAcceptsAnyNumber) {
  const struct {
    const char* price;
    double expected;
  } cases[] = {{"10", 10.0}, {"-3", -3.0}, {"9.5", 9.5}, {"1e3", 1000.0},
               {"18446744073709551615", 18446744073709551615.0}};
  for (const auto& c : cases) {
    json v = full_subscription();
    v["price"] = json::parse(c.price);
    auto r = subscription_from_json(v);
    ASSERT_TRUE(r.ok()) << c.price << ": " << r.error();
    EXPECT_EQ(r.value().price, c.expected);
  }
}

// A value of the wrong kind is an "invalid type", while an integer outside 32 bits, such as
// 2147483648, one past the top, is an "invalid value". Being whole does not help a floating-point
// number: 3.0 is refused, and 1e2 is reported as 100.0.
TEST(JsonDecoder, SubscriptionErrors) {
  const struct {
    const char* field;  // replaced, or removed when value is nullptr
    const char* value;
    const char* message;
  } cases[] = {
      {"notes", nullptr, "missing field `notes`"},
      {"name", nullptr, "missing field `name`"},
      {"price", R"("10")", R"(invalid type: string "10", expected a double)"},
      {"price", "null", "invalid type: null, expected a double"},
      {"remind_days", "3.0", "invalid type: floating point `3.0`, expected a 32-bit integer"},
      {"remind_days", "2147483648", "invalid value: integer `2147483648`, expected a 32-bit integer"},
      {"remind_days", "-2147483649",
       "invalid value: integer `-2147483649`, expected a 32-bit integer"},
      {"remind_days", "1e2", "invalid type: floating point `100.0`, expected a 32-bit integer"},
      {"id", "7", "invalid type: integer `7`, expected a string"},
      {"status", "true", "invalid type: boolean `true`, expected a string"},
      {"notes", "[]", "invalid type: sequence, expected a string"},
      {"cycle", "{}", "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    json v = full_subscription();
    // A null pointer removes the key, whereas the text "null" puts a JSON null there; the two give
    // different messages.
    if (c.value) {
      v[c.field] = json::parse(c.value);
    } else {
      v.erase(c.field);
    }
    auto r = subscription_from_json(v);
    ASSERT_FALSE(r.ok()) << c.field;
    EXPECT_EQ(r.error(), c.message) << c.field;
  }
}

// billing_day is taken where it is an anchor of the date other than its own
// day; any value that is not a day of the month is refused.
TEST(JsonDecoder, BillingDay) {
  // A kept value of 0 means the key was accepted but dropped. For 2027-04-30, day 31 is kept
  // because the 31st clamped to April gives the 30th; for 2027-02-28, day 1 is in range but cannot
  // lead to the 28th, so it goes.
  const struct {
    const char* date;
    const char* value;
    int32_t kept;
    const char* refused = nullptr;  // the message before ", expected …"
  } cases[] = {
      {"2027-02-28", "31", 31},
      {"2027-02-28", "29", 29},
      {"2027-04-30", "31", 31},
      {"2027-03-31", "31", 0},  // the date's own day
      {"2027-04-29", "31", 0},  // not the 31st clamped to April
      {"2027-02-30", "31", 0},  // not a date
      {"2027-02-28", "1", 0},
      {"2027-02-28", "0", 0, "invalid value: integer `0`"},
      {"2027-02-28", "32", 0, "invalid value: integer `32`"},
      {"2027-02-28", "-31", 0, "invalid value: integer `-31`"},
      {"2027-02-28", "99999999999999999999", 0, "invalid value: integer `99999999999999999999`"},
      {"2027-02-28", "31.0", 0, "invalid type: floating point `31.0`"},
      {"2027-02-28", R"("31")", 0, R"(invalid type: string "31")"},
      {"2027-02-28", "null", 0, "invalid type: null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.value);
    json v = json::parse(to_json(testing::make_subscription("b", c.date)));
    // json::parse would turn 99999999999999999999, too large for 64 bits, into a double, but the
    // refusal must quote it as an integer with all its digits. Hence parse_json here.
    v["billing_day"] = parse_json(c.value).value();
    auto r = subscription_from_json(v);
    if (c.refused != nullptr) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(),
                std::string(c.refused) + ", expected a day of the month 1-31 for `billing_day`");
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.value().billing_day, c.kept);
    }
  }
}

// Each contract term takes only what it means; anything else is refused
// with the key named. `written` is what the encoder writes for the value
// taken ("" for none).
TEST(JsonDecoder, ContractTerms) {
  // Dates must exist and be fully padded: 2028-02-29 falls in a leap year, 2027-02-29 does not.
  // Leads may come in any order and are written longest first, so [1,30,7] gives [30,7,1]. An
  // empty list is accepted and leaves no key, but a repeated lead is refused, not merged.
  const struct {
    const char* key;
    const char* value;
    const char* written;
    const char* refused = nullptr;  // the message before ", expected …"
  } cases[] = {
      {"trial_ends", R"("2027-03-01")", R"("trial_ends":"2027-03-01")"},
      {"trial_ends", R"("2028-02-29")", R"("trial_ends":"2028-02-29")"},
      {"trial_ends", R"("2027-02-29")", "", R"(invalid value: string "2027-02-29")"},
      {"trial_ends", R"("2027-3-1")", "", R"(invalid value: string "2027-3-1")"},
      {"trial_ends", R"("")", "", R"(invalid value: string "")"},
      {"trial_ends", "20270301", "", "invalid type: integer `20270301`"},
      {"trial_ends", "null", "", "invalid type: null"},
      {"notice_days", "1", R"("notice_days":1)"},
      {"notice_days", "365", R"("notice_days":365)"},
      {"notice_days", "0", "", "invalid value: integer `0`"},
      {"notice_days", "366", "", "invalid value: integer `366`"},
      {"notice_days", "-30", "", "invalid value: integer `-30`"},
      {"notice_days", "18446744073709551615", "", "invalid value: integer `18446744073709551615`"},
      {"notice_days", "99999999999999999999", "", "invalid value: integer `99999999999999999999`"},
      {"notice_days", "30.0", "", "invalid type: floating point `30.0`"},
      {"notice_days", R"("30")", "", R"(invalid type: string "30")"},
      {"extra_reminders", "[1,30,7]", R"("extra_reminders":[30,7,1])"},
      {"extra_reminders", "[0,365]", R"("extra_reminders":[365,0])"},
      {"extra_reminders", "[]", ""},
      {"extra_reminders", "[7,1,7]", "", "invalid value: integer `7` repeated"},
      {"extra_reminders", "[366]", "", "invalid value: integer `366`"},
      {"extra_reminders", "[-1]", "", "invalid value: integer `-1`"},
      {"extra_reminders", "[99999999999999999999]", "",
       "invalid value: integer `99999999999999999999`"},
      {"extra_reminders", "[1.5]", "", "invalid type: floating point `1.5`"},
      {"extra_reminders", R"(["7"])", "", R"(invalid type: string "7")"},
      {"extra_reminders", "[[7]]", "", "invalid type: sequence"},
      {"extra_reminders", "7", "", "invalid type: integer `7`"},
      {"extra_reminders", R"({"7":7})", "", "invalid type: map"},
  };
  // A case with a new key needs an entry here, or at() throws when that case is refused.
  const std::map<std::string, std::string> expected = {
      {"trial_ends", "a date YYYY-MM-DD for `trial_ends`"},
      {"notice_days", "a number of days 1-365 for `notice_days`"},
      {"extra_reminders", "a sequence of distinct numbers of days 0-365 for `extra_reminders`"},
  };
  const Subscription base = testing::make_subscription("t", "2027-01-15");
  const std::string plain = to_json(base);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    json v = json::parse(plain);
    v[c.key] = parse_json(c.value).value();
    auto r = subscription_from_json(v);
    if (c.refused != nullptr) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), std::string(c.refused) + ", expected " + expected.at(c.key));
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      // The comma goes in only with a key, or a case that writes nothing would expect ",}" at the
      // end.
      const std::string written = *c.written == '\0' ? "" : std::string(",") + c.written;
      EXPECT_EQ(to_json(r.value()), plain.substr(0, plain.size() - 1) + written + "}");
    }
  }
}

// Both ends of the 32-bit range, each one step inside a value refused in SubscriptionErrors; -0
// reads as plain 0.
TEST(JsonDecoder, BoundaryIntegersAccepted) {
  for (const char* n : {"2147483647", "-2147483648", "0", "-0"}) {
    json v = full_subscription();
    v["remind_days"] = json::parse(n);
    auto r = subscription_from_json(v);
    ASSERT_TRUE(r.ok()) << n << ": " << r.error();
    EXPECT_EQ(r.value().remind_days, std::stoll(n));
  }
}

// nlohmann::json keeps object keys sorted, so writing price first changes nothing. Types are
// checked on the keys present before absent ones are reported, and an empty object names id, the
// first field.
TEST(JsonDecoder, WrongTypeReportedBeforeMissingFieldInKeyOrder) {
  // "created_at" sorts before "price": both wrong, the first in byte order wins.
  json v = json::object({{"price", "x"}, {"created_at", 1}});
  EXPECT_EQ(subscription_from_json(v).error(), "invalid type: integer `1`, expected a string");
  // A wrong type anywhere beats the missing "id".
  EXPECT_EQ(subscription_from_json(json::object({{"updated_at", nullptr}})).error(),
            "invalid type: null, expected a string");
  EXPECT_EQ(subscription_from_json(json::object()).error(), "missing field `id`");
}

// The settings flag picks the decoder. A short array reports the length it has, and one that is
// too long has a message of its own. In [5,3] the wrong type of the second element is reported
// before the missing third.
TEST(JsonDecoder, WholeValueAndArrayErrors) {
  const struct {
    const char* text;
    bool settings;
    const char* message;
  } cases[] = {
      {"null", false, "invalid type: null, expected struct Subscription"},
      {R"("abc")", false, R"(invalid type: string "abc", expected struct Subscription)"},
      {"12", true, "invalid type: integer `12`, expected struct AppSettings"},
      {"false", true, "invalid type: boolean `false`, expected struct AppSettings"},
      {"[]", false, "invalid length 0, expected struct Subscription with 12 elements"},
      {R"(["a","b"])", false, "invalid length 2, expected struct Subscription with 12 elements"},
      {R"([5])", true, "invalid length 1, expected struct AppSettings with 3 elements"},
      {R"([5,"$",3,4])", true, "invalid length 4, expected fewer elements in array"},
      {R"([5,3])", true, "invalid type: integer `3`, expected a string"},
      {R"({"auto_lock_minutes":5,"default_currency":"$"})", true, "missing field `remind_days`"},
      {R"({"auto_lock_minutes":5.5,"default_currency":"$","remind_days":1})", true,
       "invalid type: floating point `5.5`, expected a 32-bit integer"},
  };
  for (const auto& c : cases) {
    json v = json::parse(c.text);
    std::string err = c.settings ? settings_from_json(v).error() : subscription_from_json(v).error();
    EXPECT_EQ(err, c.message) << c.text;
  }
}

TEST(JsonDecoder, LongStringInMessageIsCutAndEscaped) {
  json v = std::string(500, 'x') + "\n";
  const std::string msg = settings_from_json(v).error();
  // The input is 501 bytes, so a message under 150 can hold only part of it.
  EXPECT_LT(msg.size(), 150u);
  EXPECT_EQ(msg.find('\n'), std::string::npos);
  // A multi-byte character is never split: the message stays valid UTF-8.
  json cjk = std::string(63, 'a') + "流媒体";
  // After 63 one-byte letters the first three-byte character fills bytes 63 to 65, so a plain cut
  // at 64 bytes would split it. dump() throws on invalid UTF-8, which makes it the check.
  EXPECT_NO_THROW(json(settings_from_json(cjk).error()).dump());
}

}  // namespace
}  // namespace quillory
