// Exchange rates: the reference-rate file, its download and the update.
#include "quillory/rates.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "quillory/dates.h"
#include "quillory/identity.h"
#include "utf8.h"

namespace quillory::rates {

bool is_currency_code(std::string_view code) {
  if (code.size() != 3) return false;
  for (char c : code) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

namespace {

// A piece of the file quoted in a reason: one line of valid UTF-8, short.
std::string quoted(std::string_view text) {
  constexpr size_t kMax = 24;
  std::string out = utf8::make_valid(text.substr(0, kMax + 4));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  if (out.size() > kMax) {
    size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "…";
  }
  return "\"" + out + "\"";
}

// A rate as the file writes it ("1.0437"): a plain decimal number, read the
// same whatever the program's locale, that a currency can have.
std::optional<double> parse_rate(std::string_view text) {
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!is_plausible_rate(value)) return std::nullopt;
  return value;
}

// What the reader has seen so far. The file nests
//   Envelope > Cube > Cube time="YYYY-MM-DD" > Cube currency="USD" rate="1.0437"
// with one day (the daily file) or many (the history file, newest first).
struct Reader {
  xmlParserCtxtPtr ctxt = nullptr;
  std::string failure;  // the first reason; the parser is stopped at once
  int depth = 0;
  int day_depth = 0;  // the depth of the open day's element, 0 when none is open
  std::string day;
  std::vector<Rate> day_rates;
  std::set<std::string> days;
  RateFile latest;
  bool any_day = false;

  void stop(std::string reason) {
    if (failure.empty()) failure = std::move(reason);
    xmlStopParser(ctxt);
  }

  void end_day() {
    if (!any_day || day > latest.as_of) {
      latest.as_of = day;
      latest.rates = std::move(day_rates);
    }
    any_day = true;
    day_rates.clear();
    day_depth = 0;
  }
};

std::string_view attribute(const xmlChar** attributes, int count, const char* name) {
  // Five pointers each: local name, prefix, namespace, value start, value end.
  for (int i = 0; i < count; ++i) {
    const xmlChar** a = attributes + 5 * i;
    if (a[2] == nullptr && std::strcmp(reinterpret_cast<const char*>(a[0]), name) == 0) {
      return {reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3])};
    }
  }
  return {};
}

bool has_attribute(const xmlChar** attributes, int count, const char* name) {
  for (int i = 0; i < count; ++i) {
    const xmlChar** a = attributes + 5 * i;
    if (a[2] == nullptr && std::strcmp(reinterpret_cast<const char*>(a[0]), name) == 0) return true;
  }
  return false;
}

void on_start(void* ctx, const xmlChar* local_name, const xmlChar*, const xmlChar*, int, const xmlChar**,
              int attribute_count, int, const xmlChar** attributes) {
  auto& r = *static_cast<Reader*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  ++r.depth;
  const std::string_view name(reinterpret_cast<const char*>(local_name));
  if (r.depth == 1) {
    if (name != "Envelope") r.stop("不是欧洲央行的参考汇率文件");
    return;
  }
  if (name != "Cube") return;
  if (has_attribute(attributes, attribute_count, "time")) {
    const std::string_view time = attribute(attributes, attribute_count, "time");
    if (r.day_depth != 0) return r.stop("日期嵌套在另一日期之下");
    if (!dates::parse(time)) return r.stop("日期无效: " + quoted(time));
    if (!r.days.emplace(time).second) return r.stop("日期重复: " + std::string(time));
    r.day = std::string(time);
    r.day_depth = r.depth;
    return;
  }
  if (!has_attribute(attributes, attribute_count, "currency")) return;
  const std::string_view code = attribute(attributes, attribute_count, "currency");
  const std::string_view rate = attribute(attributes, attribute_count, "rate");
  if (r.day_depth == 0 || r.depth != r.day_depth + 1) {
    return r.stop("汇率不在某一日期之下: " + quoted(code));
  }
  if (!is_currency_code(code)) return r.stop("货币代码无效: " + quoted(code));
  if (code == "EUR") return r.stop("不应含有 EUR 的汇率 (欧元恒为 1)");
  const std::optional<double> per_eur = parse_rate(rate);
  if (!per_eur) return r.stop(std::string(code) + " 的汇率无效: " + quoted(rate));
  for (const Rate& seen : r.day_rates) {
    if (seen.code == code) return r.stop(std::string(code) + " 在 " + r.day + " 出现两次");
  }
  r.day_rates.push_back(Rate{std::string(code), *per_eur, r.day, "ECB"});
}

void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto& r = *static_cast<Reader*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  if (r.depth == r.day_depth) r.end_day();
  --r.depth;
}

// A document type may declare entities (an outside file's content, or a
// billion nested copies of a word): the file has none, so one is refused
// before a byte of it is read.
void on_doctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  static_cast<Reader*>(static_cast<xmlParserCtxtPtr>(ctx)->_private)->stop("含有 DOCTYPE 声明");
}

void on_error(void*, xmlErrorPtr) {}  // the reason is made from the context afterwards
void silent(void*, const char*, ...) {}

// The longest tag a reference-rate file has is under 200 bytes. A start tag
// with many attributes costs libxml2 time in the square of their number, so a
// longer one is refused before the parser sees the file.
constexpr size_t kMaxTagBytes = 1024;
// The file is handed to the parser in pieces of this size: libxml2 refuses
// more than 10 MB of input given at once.
constexpr size_t kParseChunkBytes = 64 * 1024;

// Where the comment, CDATA section or processing instruction opening at `pos`
// ends (npos when it never does); nothing when none opens there.
std::optional<size_t> markup_end(std::string_view xml, size_t pos) {
  const std::string_view rest = xml.substr(pos);
  for (const auto& [open, close] :
       {std::pair<std::string_view, std::string_view>{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}}) {
    if (!rest.starts_with(open)) continue;
    const size_t end = xml.find(close, pos + open.size());
    return end == std::string_view::npos ? end : end + close.size();
  }
  return std::nullopt;
}

// The line of the first tag longer than kMaxTagBytes, or nothing. Comments,
// CDATA sections and processing instructions are passed over whole; a tag
// runs from its '<' to the first '>' outside a quoted value.
std::optional<size_t> overlong_tag_line(std::string_view xml) {
  size_t pos = 0;
  while ((pos = xml.find('<', pos)) != std::string_view::npos) {
    if (const auto end = markup_end(xml, pos)) {
      if (*end == std::string_view::npos) return std::nullopt;  // the parser says what is wrong
      pos = *end;
      continue;
    }
    size_t end = pos + 1;
    for (char quote = 0; end < xml.size(); ++end) {
      if (end - pos >= kMaxTagBytes) {
        return 1 + static_cast<size_t>(std::count(xml.begin(), xml.begin() + pos, '\n'));
      }
      const char c = xml[end];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    pos = end;
  }
  return std::nullopt;
}

// The parser's one-time setup, which is not safe to race.
void init_libxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

Result<RateFile, std::string> parse_reference_rates(std::string_view xml) {
  if (xml.size() > kMaxRateFileBytes) return fail(std::string("文件超过 32 MiB"));
  if (xml.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return fail(std::string("文件为空"));
  }
  if (auto line = overlong_tag_line(xml)) {
    return fail("标签超过 1 KiB (第 " + std::to_string(*line) + " 行)");
  }
  init_libxml();

  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = on_start;
  sax.endElementNs = on_end;
  sax.internalSubset = on_doctype;
  sax.externalSubset = on_doctype;
  sax.serror = on_error;

  Reader reader;
  // The first bytes tell the parser the file's encoding.
  const size_t head = std::min<size_t>(xml.size(), 4);
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(
      xmlCreatePushParserCtxt(&sax, nullptr, xml.data(), static_cast<int>(head), nullptr),
      xmlFreeParserCtxt);
  if (!ctxt) return fail(std::string("内存不足"));
  reader.ctxt = ctxt.get();
  ctxt->_private = &reader;
  // No network, no DTD, no entity substitution; errors are not printed.
  xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // Some failures (an undecodable byte) bypass the context and go to the
  // thread's generic handler, which prints them: silenced while reading.
  const xmlGenericErrorFunc printer = xmlGenericError;
  void* const printer_context = xmlGenericErrorContext;
  xmlSetGenericErrorFunc(nullptr, silent);
  for (size_t at = head; at < xml.size() && reader.failure.empty();) {
    const size_t n = std::min(kParseChunkBytes, xml.size() - at);
    if (xmlParseChunk(ctxt.get(), xml.data() + at, static_cast<int>(n), /*terminate=*/0) != 0) break;
    at += n;
  }
  xmlParseChunk(ctxt.get(), nullptr, 0, /*terminate=*/1);
  xmlSetGenericErrorFunc(printer_context, printer);

  if (!reader.failure.empty()) return fail(std::move(reader.failure));
  if (!ctxt->wellFormed) {
    const xmlError* error = xmlCtxtGetLastError(ctxt.get());
    if (error != nullptr && error->line > 0) {
      return fail("不是 XML 文件 (第 " + std::to_string(error->line) + " 行)");
    }
    return fail(std::string("不是 XML 文件"));
  }
  if (!reader.any_day) return fail(std::string("没有日期 (Cube time)"));
  RateFile file = std::move(reader.latest);
  if (file.rates.empty()) return fail(file.as_of + " 没有汇率");
  std::sort(file.rates.begin(), file.rates.end(),
            [](const Rate& a, const Rate& b) { return a.code < b.code; });
  return file;
}

std::string rates_url() {
  if (const char* url = std::getenv("QUILLORY_RATES_URL"); url && *url) return url;
  return "https://www.ecb.europa.eu/stats/eurofxref/eurofxref-daily.xml";
}

namespace {

std::atomic<long> g_download_limit_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kDownloadTimeLimit).count()};

// libcurl's one-time setup, which is not safe to race.
void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
  std::string bytes;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& body = *static_cast<Body*>(user);
  const size_t n = size * count;
  if (body.bytes.size() + n > kMaxDownloadBytes) {
    body.too_large = true;
    return 0;  // ends the transfer
  }
  body.bytes.append(data, n);
  return n;
}

std::string one_line(const char* text) {
  std::string out = utf8::make_valid(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return out;
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> split_url(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  // A URL without a host (file:///…) has an empty one.
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, {CURLUPART_HOST, &parts.host}}) {
    char* text = nullptr;
    if (curl_url_get(u.get(), part, &text, 0) == CURLUE_OK) {
      *out = text;
      curl_free(text);
    }
  }
  return parts;
}

}  // namespace

void set_download_time_limit(std::chrono::milliseconds limit) {
  g_download_limit_ms = static_cast<long>(limit.count());
}

Result<std::string, std::string> download(const std::string& url) {
  const std::optional<UrlParts> parts = split_url(url);
  if (!parts) return fail("地址无效: " + quoted(url));
  // Plain http only to this machine (the tests' server); anything that
  // leaves it goes over verified TLS.
  const bool loopback = parts->scheme == "http" && parts->host == "127.0.0.1";
  if (parts->scheme != "https" && !loopback) return fail(std::string("只接受 HTTPS 地址"));

  init_curl();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail(std::string("内存不足"));
  CURL* c = curl.get();
  Body body;
  char error[CURL_ERROR_SIZE] = {};
  const std::string agent = std::string(kProductName) + "/" + kVersion;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, loopback ? "http" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, g_download_limit_ms.load());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The loopback server is reached directly, whatever proxy the environment
  // names; the rate service may go through the environment's https_proxy,
  // with TLS verified end to end all the same.
  if (loopback) curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxDownloadBytes));
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const CURLcode done = curl_easy_perform(c);
  const std::string detail = one_line(*error ? error : curl_easy_strerror(done));
  switch (done) {
    case CURLE_OK:
      break;
    case CURLE_OPERATION_TIMEDOUT:
      return fail(std::string("超时"));
    case CURLE_FILESIZE_EXCEEDED:
      return fail(std::string("文件超过 1 MiB"));
    case CURLE_WRITE_ERROR:
      if (body.too_large) return fail(std::string("文件超过 1 MiB"));
      return fail("网络错误: " + detail);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return fail("无法解析主机名: " + detail);
    case CURLE_COULDNT_CONNECT:
      return fail("无法连接: " + detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
      return fail("TLS 验证失败: " + detail);
    case CURLE_TOO_MANY_REDIRECTS:
      return fail(std::string("重定向次数过多"));
    case CURLE_UNSUPPORTED_PROTOCOL:
      return fail(std::string("重定向到非 HTTPS 地址"));
    default:
      return fail("网络错误: " + detail);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return fail("HTTP " + std::to_string(status));
  return std::move(body.bytes);
}

}  // namespace quillory::rates
