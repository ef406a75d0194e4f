// Exchange rates: the reference-rate file, its download and the update.
#include "quillory/rates.h"

#include <cstdlib>

namespace quillory::rates {

bool is_currency_code(std::string_view code) {
  if (code.size() != 3) return false;
  for (char c : code) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

Result<RateFile, std::string> parse_reference_rates(std::string_view) {
  return fail(std::string("not built yet"));
}

std::string rates_url() {
  if (const char* url = std::getenv("QUILLORY_RATES_URL"); url && *url) return url;
  return "https://www.ecb.europa.eu/stats/eurofxref/eurofxref-daily.xml";
}

Result<std::string, std::string> download(const std::string&) {
  return fail(std::string("not built yet"));
}

}  // namespace quillory::rates
