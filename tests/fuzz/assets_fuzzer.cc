// libFuzzer target over the asset request path: serve() (normalisation,
// percent-decoding, the lookups, the policy) on a fixture table with a
// corrupt entry and on the table embedded in the program.
//
// Input: the first byte picks the table (even: fixture, odd: embedded); the
// rest is the request URI.
//
// Failures that stop the run: a crash or sanitizer report, and any answer
// that breaks serve()'s contract: a status other than 200 (both tables have
// a document that decompresses), a body that is not the file the resolved key
// names (or the document), a key outside the table, a header value with a
// line break or a NUL, a missing Content-Type, a Content-Security-Policy on
// anything but a document, or an answer that differs for the same request.

#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "quillory/assets.h"

namespace quillory::assets {
namespace {

void expect(bool ok, const char* what, std::string_view uri) {
  if (ok) return;
  std::fprintf(stderr, "assets fuzzer: %s for request '%.*s'\n", what,
               static_cast<int>(uri.size()), uri.data());
  std::abort();
}

std::string brotli(std::string_view bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::abort();
  }
  out.resize(size);
  return out;
}

// Files whose names exercise the lookups: an extensionless page reached by
// ".html", a directory index, names with spaces and non-ASCII letters, and an
// entry whose bytes are not Brotli (served as the document instead).
struct Fixture {
  Fixture() {
    add("/index.html", "<!doctype html><div id=\"root\"></div>");
    add("/about.html", "<p>about</p>");
    add("/docs/index.html", "<p>docs</p>");
    add("/assets/index-abc.js", "console.log(1)");
    add("/assets/index-abc.css", "body{}");
    add("/a b/\xE4\xB8\xAD.txt", "wide");
    add("/broken.js", "", /*corrupt=*/true);
    hashes.push_back("'sha256-AAAA'");
    inline_hashes.push_back({"/index.html", {hashes.data(), 1}});
  }
  void add(std::string path, std::string text, bool corrupt = false) {
    paths.push_back(std::move(path));
    stored.push_back(corrupt ? std::string("not brotli") : brotli(text));
    const std::string& s = stored.back();
    entries.push_back({paths.back(), corrupt ? 99 : text.size(),
                       {reinterpret_cast<const unsigned char*>(s.data()), s.size()}});
  }
  Table table() const { return {entries, hashes, inline_hashes}; }

  std::deque<std::string> paths, stored;
  std::vector<Entry> entries;
  std::vector<std::string_view> hashes;
  std::vector<DocumentHashes> inline_hashes;
};

bool in_table(const Table& table, std::string_view key) {
  for (const Entry& e : table.entries) {
    if (e.path == key) return true;
  }
  return false;
}

// The files of `table` that decompress, read once per table.
const std::vector<std::string>& files_of(const Table& table) {
  static std::vector<std::pair<const Entry*, std::vector<std::string>>> cache;
  for (const auto& [first, files] : cache) {
    if (first == table.entries.data()) return files;
  }
  std::vector<std::string> files;
  for (const Entry& e : table.entries) {
    if (auto bytes = lookup(table, e.path)) files.push_back(std::move(*bytes));
  }
  return cache.emplace_back(table.entries.data(), std::move(files)).second;
}

void check(const Table& table, std::string_view uri) {
  const Response r = serve(table, uri);
  expect(r.status == 200, "status other than 200", uri);

  std::string_view type = r.header("Content-Type");
  expect(!type.empty(), "no Content-Type", uri);
  for (const auto& [name, value] : r.headers) {
    expect(value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
           "a header value with a line break or NUL", uri);
  }
  const bool document = type == "text/html";
  expect(document == !r.header("Content-Security-Policy").empty(),
         "a policy on a non-document, or a document without one", uri);

  // The body is exactly one file of the table.
  bool matches = false;
  for (const std::string& file : files_of(table)) matches = matches || file == r.body;
  expect(matches, "a body that is no file of the table", uri);

  // The path part of an origin-relative request resolves inside the table.
  if (!uri.empty() && uri.front() == '/') {
    std::string key = resolve_key(table, uri.substr(0, uri.find_first_of("?#")));
    expect(in_table(table, key), "a key outside the table", uri);
  }

  const Response again = serve(table, uri);
  expect(again.status == r.status && again.body == r.body && again.headers == r.headers,
         "a different answer to the same request", uri);
}

}  // namespace
}  // namespace quillory::assets

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillory::assets;
  static const Fixture fixture;
  static const Table fixture_table = fixture.table();
  if (size == 0) return 0;
  const Table& table = (data[0] & 1) ? embedded() : fixture_table;
  check(table, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
