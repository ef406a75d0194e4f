/*
 * Answers a request URI from a table of Brotli-compressed entries. serve cuts the URI to its path,
 * resolve_key turns that into a table key, lookup unpacks the entry, and the headers follow from
 * the key. A path that matches nothing, or whose entry does not unpack, gets the main document; if
 * that fails too, the answer is a 500. HTML keys also carry a policy built from kPolicy and the
 * table's script hashes.
 */
#include "quillory/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace quillory::assets {
namespace {

// The configured policy, directive by directive. No local-file scheme exists
// in this program, so images may come only from its own content.
struct Directive {
  std::string_view name;
  std::string_view sources;
};
// The header text keeps this order. policy_for adds script-src when there are script hashes;
// without it, browsers apply default-src to scripts.
constexpr std::array<Directive, 3> kPolicy = {{
    {"default-src", "'self'"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"img-src", "'self'"},
}};

constexpr std::string_view kDocument = "/index.html";

const Entry* find(const Table& table, std::string_view key) {
  for (const Entry& e : table.entries) {
    if (e.path == key) return &e;
  }
  return nullptr;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence_length(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // Read without a length check, so `s` must not be empty. cont checks the bound itself, so a
  // sequence cut off by the end returns 0.
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

// Percent-decodes `path` and makes the result valid UTF-8, each ill-formed
// sequence becoming U+FFFD.
std::string percent_decode(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // An escape needs two hex digits; anything else keeps its % as it stands. `%41` gives A, while
    // `%zz` and a final `%4` stay unchanged.
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex_value(path[i + 1]);
      int lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(path[i]);
  }
  std::string out;
  out.reserve(bytes.size());
  std::string_view rest = bytes;
  // Runs only after all escapes are decoded, because one character can span several: `%C3%A9`
  // becomes C3 A9, one valid sequence.
  while (!rest.empty()) {
    std::size_t n = utf8_sequence_length(rest);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skips a single byte and tries again at the next, so E2 82 without its third byte gives two
      // U+FFFD.
      n = 1;
    } else {
      out.append(rest.substr(0, n));
    }
    rest.remove_prefix(n);
  }
  return out;
}

// The path of `uri` without query, fragment, scheme and host.
std::string_view request_path(std::string_view uri) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  if (auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos &&
                                         uri.find('/') > scheme_end) {
    std::string_view rest = uri.substr(scheme_end + 3);
    auto slash = rest.find('/');
    return slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return uri;
}

std::string_view content_type(std::string_view key) {
  struct Type {
    std::string_view suffix;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},       {".js", "text/javascript"},  {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},        {".ico", "image/x-icon"},    {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  };
  for (const Type& t : kTypes) {
    if (key.ends_with(t.suffix)) return t.type;
  }
  return "application/octet-stream";
}

}  // namespace

std::optional<std::string> lookup(const Table& table, std::string_view key) {
  const Entry* e = find(table, key);
  if (e == nullptr) return std::nullopt;
  std::string out(e->size, '\0');
  std::size_t decoded = out.size();
  // One call with the exact output size: a stream that would produce more or
  // fewer bytes than recorded counts as corrupt.
  BrotliDecoderResult r = BrotliDecoderDecompress(
      e->brotli.size(), e->brotli.data(), &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != e->size) return std::nullopt;
  return out;
}

std::vector<std::string_view> hash_list(const Table& table, std::string_view key) {
  std::vector<std::string_view> out(table.script_hashes.begin(), table.script_hashes.end());
  for (const DocumentHashes& d : table.inline_hashes) {
    if (d.path == key) out.insert(out.end(), d.hashes.begin(), d.hashes.end());
  }
  return out;
}

std::string policy_for(const Table& table, std::string_view key) {
  std::vector<std::pair<std::string_view, std::string>> directives;
  for (const Directive& d : kPolicy) directives.emplace_back(d.name, std::string(d.sources));
  const std::vector<std::string_view> hashes = hash_list(table, key);
  // Once script-src is present, browsers stop using default-src for scripts, so 'self' must be
  // repeated there or the program's own script files would be blocked. With one hash H the text
  // ends in `script-src 'self' H`.
  if (!hashes.empty()) {
    auto it = std::find_if(directives.begin(), directives.end(),
                           [](const auto& d) { return d.first == "script-src"; });
    if (it == directives.end()) {
      directives.emplace_back("script-src", "");
      // emplace_back may move the elements, so the iterator is taken anew.
      it = directives.end() - 1;
    }
    std::string& sources = it->second;
    if (sources.find("'self'") == std::string::npos) {
      sources = sources.empty() ? "'self'" : "'self' " + sources;
    }
    for (std::string_view h : hashes) {
      sources += ' ';
      sources += h;
    }
  }
  std::string text;
  for (const auto& [name, sources] : directives) {
    if (!text.empty()) text += "; ";
    text += name;
    text += ' ';
    text += sources;
  }
  return text;
}

std::string resolve_key(const Table& table, std::string_view request) {
  std::string_view path = request;
  // One trailing slash goes before decoding, so an escaped `%2F` at the end is not taken for it.
  // `/docs/` becomes `docs`, tried as `/docs`, `/docs.html` and `/docs/index.html`; `/` leaves
  // nothing and becomes the index.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";
  const std::string base = "/" + decoded;
  for (std::string key : {base, base + ".html", base + "/index.html"}) {
    if (find(table, key) != nullptr) return key;
  }
  return std::string(kDocument);
}

// Names are compared case-sensitively and the first match wins. A missing header and an empty
// value both give an empty view.
std::string_view Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return {};
}

Response serve(const Table& table, std::string_view uri) {
  std::string key = resolve_key(table, request_path(uri));
  std::optional<std::string> body = lookup(table, key);
  // Covers an entry that is in the table but does not unpack. The key changes with the body so
  // that the type and policy below describe what is sent.
  if (!body && key != kDocument) {
    key = std::string(kDocument);
    body = lookup(table, key);
  }
  Response r;
  if (!body) {
    r.status = 500;
    r.headers = {{"Content-Type", "text/plain"}};
    return r;
  }
  r.body = std::move(*body);
  r.headers = {
      {"Content-Type", std::string(content_type(key))},
      {"Access-Control-Allow-Origin", std::string(kOrigin)},
      {"X-Content-Type-Options", "nosniff"},
  };
  if (key.ends_with(".html")) r.headers.emplace_back("Content-Security-Policy", policy_for(table, key));
  return r;
}

}  // namespace quillory::assets
