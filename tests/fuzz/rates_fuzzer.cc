// libFuzzer target over the reference-rate reader: the input is the text of
// a file to import as rates.
//
// Failures that stop the run: a crash or sanitizer report (a parser that
// expands entities or loads a document type shows here as time or memory
// running out); a failure text that is empty, spans lines or is not UTF-8;
// an accepted file whose day is not a real date, that holds no rate, a code
// that is not three capitals or is EUR, a code twice or out of order, a rate
// that is not positive and finite, or a rate of another day or source; and
// an accepted file that does not come back the same when written out again
// in the daily format and read.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quillory/dates.h"
#include "quillory/rates.h"
#include "utf8.h"

namespace quillory {
namespace {

void expect(bool ok, const char* what, std::string_view detail) {
  if (ok) return;
  std::fprintf(stderr, "rates fuzzer: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

std::string as_daily_file(const rates::RateFile& file) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gesmes:Envelope "
      "xmlns:gesmes=\"http://www.gesmes.org/xml/2002-08-01\" "
      "xmlns=\"http://www.ecb.int/vocabulary/2002-08-01/eurofxref\"><Cube><Cube time=\"" +
      file.as_of + "\">";
  for (const rates::Rate& r : file.rates) {
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.17g", r.per_eur);
    xml += "<Cube currency=\"" + r.code + "\" rate=\"" + rate + "\"/>";
  }
  return xml + "</Cube></Cube></gesmes:Envelope>";
}

}  // namespace
}  // namespace quillory

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillory;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = rates::parse_reference_rates(text);
  if (!read) {
    const std::string& m = read.error();
    expect(!m.empty(), "an empty failure text", m);
    expect(m.find('\n') == std::string::npos && m.find('\r') == std::string::npos,
           "a failure text on several lines", m);
    expect(utf8::is_valid(m), "a failure text that is not UTF-8", m);
    return 0;
  }
  const rates::RateFile& file = read.value();
  expect(dates::parse(file.as_of).has_value(), "a day that is not a date", file.as_of);
  expect(!file.rates.empty(), "a file without rates accepted", file.as_of);
  for (size_t i = 0; i < file.rates.size(); ++i) {
    const rates::Rate& r = file.rates[i];
    expect(rates::is_currency_code(r.code) && r.code != "EUR", "a code accepted", r.code);
    expect(i == 0 || file.rates[i - 1].code < r.code, "codes twice or out of order", r.code);
    expect(std::isfinite(r.per_eur) && r.per_eur > 0, "a rate accepted", r.code);
    expect(r.as_of == file.as_of && r.source == "ECB", "a rate of another day or source", r.code);
  }
  const std::string again = as_daily_file(file);
  auto back = rates::parse_reference_rates(again);
  expect(back.ok(), "an accepted file written out does not read", back.ok() ? again : back.error());
  expect(back.value() == file, "rates that change when written out and read", again);
  return 0;
}
