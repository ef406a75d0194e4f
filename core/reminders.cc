#include "quillory/reminders.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "quillory/db.h"

namespace quillory::reminders {

namespace {

// ECMAScript's Number::toString: the shortest round-tripping digits, plain
// for decimal exponents -7 < e < 21, else d.ddde±x.
std::string js_number(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  if (d == 0) return "0";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  (void)ec;  // 64 bytes always suffice for a double
  std::string out;
  const char* p = buf;
  if (*p == '-') out.push_back(*p++);
  std::string digits;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits.push_back(*p);
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  const int ndigits = static_cast<int>(digits.size());
  if (exponent >= 21 || exponent <= -7) {
    out += digits[0];
    if (ndigits > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  } else if (exponent < 0) {
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else if (ndigits <= exponent + 1) {
    out += digits + std::string(static_cast<size_t>(exponent + 1 - ndigits), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exponent + 1)) + "." +
           digits.substr(static_cast<size_t>(exponent + 1));
  }
  return out;
}

}  // namespace

bool is_due(const Subscription& s, const dates::Date& today) {
  if (s.status != "active") return false;
  auto date = dates::parse(s.next_billing_date);
  if (!date || *date < today) return false;
  const int64_t lead = s.remind_days > 0 ? s.remind_days : 0;
  return dates::to_days(*date) - lead <= dates::to_days(today);
}

std::string money_text(const Subscription& s) { return s.currency + js_number(s.price); }

Notice notice_for(const std::vector<Subscription>& due) {
  Notice n;
  n.title = due.size() == 1 ? due.front().name + " 即将续费"
                            : std::to_string(due.size()) + " 个订阅即将续费";
  for (const Subscription& s : due) {
    if (!n.body.empty()) n.body += '\n';
    n.body += s.name + " " + money_text(s) + " " + s.next_billing_date;
  }
  return n;
}

Status Claim::settle(Database& db, bool sent) const {
  return sent ? db.record_announced(due_) : db.release_reminders(due_);
}

Result<Claim, std::string> claim_due(Database& db) {
  if (db.reminder_notifications() == "off") return Claim();
  const std::optional<dates::Date> today = dates::local_date(db.now());
  if (!today) return fail(std::string("无法确定今天的日期"));
  auto due = db.claim_due_reminders(*today);
  if (!due.ok()) return fail(due.error().display());
  return Claim(std::move(due).value());
}

}  // namespace quillory::reminders
