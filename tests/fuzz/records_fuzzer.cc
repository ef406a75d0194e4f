// libFuzzer target over the record decoders: the argument reader
// (parse_json) and subscription_from_json / settings_from_json on what it
// yields, at the top and one level down.
//
// Failures that stop the run: a crash or sanitizer report, an exception out
// of the reader or the decoders, a message that is empty, spans lines or is
// not UTF-8, and a decoded record that does not come back the same through
// its own JSON form (encode, read, decode). A price that is not finite is
// written as null by design and is left out of the round trip.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillory/json.h"
#include "utf8.h"

namespace quillory {
namespace {

using Json = nlohmann::json;

void expect(bool ok, const char* what, std::string_view detail) {
  if (ok) return;
  std::fprintf(stderr, "records fuzzer: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void check_message(const std::string& m) {
  expect(!m.empty(), "an empty message", m);
  expect(m.find('\n') == std::string::npos, "a message on several lines", m);
  expect(utf8::is_valid(m), "a message that is not UTF-8", m);
}

template <typename Record, typename Decode>
void round_trip(const Json& v, Decode decode) {
  auto r = decode(v);
  if (!r) {
    check_message(r.error());
    return;
  }
  const Record& record = r.value();
  if constexpr (std::is_same_v<Record, Subscription>) {
    if (!std::isfinite(record.price)) return;
  }
  const std::string text = to_json(record);
  auto again = parse_json(text);
  expect(again.ok(), "the encoder's own text does not read back", text);
  auto decoded = decode(again.value());
  expect(decoded.ok(), "the encoder's own text does not decode", text);
  expect(decoded.value() == record, "a record that changes through its JSON form", text);
}

void check_value(const Json& v) {
  round_trip<Subscription>(v, subscription_from_json);
  round_trip<AppSettings>(v, settings_from_json);
}

}  // namespace
}  // namespace quillory

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillory;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_json(text);
  if (!parsed) {
    check_message(parsed.error());
    return 0;
  }
  const Json& v = parsed.value();
  check_value(v);
  if (v.is_structured()) {
    for (const auto& member : v) check_value(member);
  }
  return 0;
}
