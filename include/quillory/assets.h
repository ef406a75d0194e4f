#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The interface's files, carried in the program Brotli-compressed, and the
// answer to a request for one of them. The window's private scheme and the dev
// server's GET both answer through serve(), so a browser pointed at the dev
// server sees exactly what the window sees.
namespace quillory::assets {

// The private scheme the window loads the interface from.
inline constexpr std::string_view kScheme = "quillory";
inline constexpr std::string_view kOrigin = "quillory://app";
inline constexpr std::string_view kStartUri = "quillory://app/index.html";

// One file of the interface. `path` starts with "/"; `brotli` is the file
// compressed, `size` its length uncompressed.
struct Entry {
  std::string_view path;
  std::size_t size;
  std::span<const unsigned char> brotli;
};

// The hashes of the inline scripts of one document, each 'sha256-<base64>'
// with the single quotes.
struct DocumentHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

struct Table {
  std::span<const Entry> entries;
  // One 'sha256-<base64>' per script file, for every document.
  std::span<const std::string_view> script_hashes;
  std::span<const DocumentHashes> inline_hashes;
};

// The table built from ui/dist when the program was built. Defined in the
// generated source of the quillory_assets library.
const Table& embedded();

// The uncompressed bytes under `key` (with its leading "/"), or nothing when
// the key is absent or its bytes do not decompress to the recorded size.
std::optional<std::string> lookup(const Table& table, std::string_view key);

// The global script hashes followed by the inline-script hashes of the
// document at `key`.
std::vector<std::string_view> hash_list(const Table& table, std::string_view key);

// The security policy of the document at `key`: the configured directives,
// with script-src 'self' and the hash list added.
std::string policy_for(const Table& table, std::string_view key);

// The key a request path resolves to, after normalisation and the lookups
// (the path, path + ".html", path + "/index.html", "/index.html").
std::string resolve_key(const Table& table, std::string_view request_path);

struct Response {
  int status = 200;
  std::string body;
  // Content-Type, Access-Control-Allow-Origin, X-Content-Type-Options and,
  // for a document only, Content-Security-Policy.
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the header `name` (exact case), or "" when absent.
  std::string_view header(std::string_view name) const;
};

// Answers a request for `uri`: an absolute URI ("quillory://app/x?q#f") or an
// origin-relative path ("/x?q"). Every request is answered with status 200; a
// path that names no file, or a file that fails to decompress, gets the
// document. Only when even the document cannot be produced is the status 500.
Response serve(const Table& table, std::string_view uri);

}  // namespace quillory::assets
