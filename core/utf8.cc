#include "utf8.h"

#include <cstdint>
#include <cstring>

namespace quillory::utf8 {

namespace {

// The length of the well-formed sequence at p[0..n), or 0 when it is
// ill-formed; then `*prefix` is the length of its maximal well-formed prefix
// (at least 1), the unit that a replacement character stands for.
size_t sequence_length(const unsigned char* p, size_t n, size_t* prefix) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    *prefix = 1;
    return 0;
  }
  size_t k = 1;
  while (k <= need && k < n) {
    const unsigned char b = p[k];
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
    ++k;
  }
  if (k == need + 1) return k;
  *prefix = k;
  return 0;
}

// The number of leading ASCII bytes, eight at a time.
size_t ascii_run(const unsigned char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, p + i, sizeof chunk);
    if (chunk & 0x8080808080808080ULL) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

std::optional<Fault> first_fault(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    i += ascii_run(p + i, n - i);
    if (i == n) break;
    size_t prefix = 0;
    const size_t len = sequence_length(p + i, n - i, &prefix);
    if (len == 0) {
      const bool valid_lead = p[i] >= 0xC2 && p[i] <= 0xF4;
      return Fault{i, valid_lead && i + prefix == n};
    }
    i += len;
  }
  return std::nullopt;
}

bool is_valid(std::string_view s) { return !first_fault(s).has_value(); }

std::string make_valid(std::string_view s) {
  if (is_valid(s)) return std::string(s);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  std::string out;
  out.reserve(n + 8);
  size_t i = 0;
  while (i < n) {
    size_t prefix = 0;
    const size_t len = sequence_length(p + i, n - i, &prefix);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += prefix;
    } else {
      out.append(s.data() + i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace quillory::utf8
