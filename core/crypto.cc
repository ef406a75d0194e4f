#include "quillory/crypto.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "utf8.h"

namespace quillory::crypto {

namespace {

// ---------------------------------------------------------------------------
// Wiping and OpenSSL helpers

// Wipes a buffer that held key material or the data-key text when it goes out
// of scope, on every path out.
template <typename Container>
class Wipe {
 public:
  explicit Wipe(Container& c) : c_(c) {}
  ~Wipe() { OPENSSL_cleanse(c_.data(), c_.size()); }
  Wipe(const Wipe&) = delete;
  Wipe& operator=(const Wipe&) = delete;

 private:
  Container& c_;
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The oldest error on this thread's OpenSSL queue, or `fallback` when the
// library left none (a failed GCM tag check, a swapped-in random source).
// Empties the queue so the next operation starts clean.
std::string openssl_error(const char* fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

bool default_random(uint8_t* out, size_t len) {
  while (len > 0) {
    int chunk = len > INT_MAX ? INT_MAX : static_cast<int>(len);
    if (RAND_bytes(out, chunk) != 1) return false;
    out += chunk;
    len -= static_cast<size_t>(chunk);
  }
  return true;
}

std::atomic<RandomSource> g_random_source{&default_random};

// ---------------------------------------------------------------------------
// Base64 (RFC 4648 standard alphabet)

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string encode(std::span<const uint8_t> bytes, bool pad) {
  size_t full = bytes.size() / 3;
  size_t rest = bytes.size() % 3;
  size_t len = full * 4 + (rest == 0 ? 0 : (pad ? 4 : rest + 1));
  // Sized once and filled in place: no reallocation leaves a stray copy of a
  // secret behind on the heap.
  std::string out(len, '\0');
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out[o++] = kAlphabet[(n >> 18) & 63];
    out[o++] = kAlphabet[(n >> 12) & 63];
    out[o++] = kAlphabet[(n >> 6) & 63];
    out[o++] = kAlphabet[n & 63];
  }
  if (rest > 0) {
    uint32_t n = uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= uint32_t{bytes[i + 1]} << 8;
    out[o++] = kAlphabet[(n >> 18) & 63];
    out[o++] = kAlphabet[(n >> 12) & 63];
    if (rest == 2) out[o++] = kAlphabet[(n >> 6) & 63];
    if (pad) {
      while (o < len) out[o++] = '=';
    }
  }
  return out;
}

std::string symbol_error(const char* what, unsigned char c, size_t offset) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "Invalid %s %u, offset %zu.", what, unsigned{c}, offset);
  return buf;
}

// Decodes `data` (already stripped of any padding) whose length is not 1 mod 4.
// Rejects symbols outside the alphabet and a last symbol whose unused low bits
// are not zero, so every byte string has exactly one accepted text. The
// partial output is wiped on failure since callers decode secrets with it.
Result<std::vector<uint8_t>, std::string> decode_symbols(std::string_view data) {
  std::vector<uint8_t> out;
  out.reserve(data.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    int v = symbol_value(c);
    if (v < 0) {
      OPENSSL_cleanse(out.data(), out.size());
      return fail(symbol_error("symbol", c, i));
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) {
    size_t last = data.size() - 1;
    OPENSSL_cleanse(out.data(), out.size());
    return fail(symbol_error("last symbol", static_cast<unsigned char>(data[last]), last));
  }
  return out;
}

// The B64 of the PHC string format: the standard alphabet without padding.
Result<std::vector<uint8_t>, std::string> phc_b64_decode(std::string_view text) {
  if (text.size() % 4 == 1) return fail(std::string("Invalid input length."));
  return decode_symbols(text);
}

// ---------------------------------------------------------------------------
// The PHC string format:
//   $<id>[$v=<version>][$<param>=<value>(,<param>=<value>)*][$<salt>[$<hash>]]

struct PhcParam {
  std::string_view name;
  std::string_view value;
};

struct PhcString {
  std::string_view id;
  std::optional<uint32_t> version;
  std::vector<PhcParam> params;
  std::optional<std::string_view> salt;
  std::optional<std::vector<uint8_t>> hash;
};

bool is_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_value_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '+' || c == '.' || c == '-';
}

bool is_name(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  for (char c : s) {
    if (!is_id_char(c)) return false;
  }
  return true;
}

bool all_value_chars(std::string_view s) {
  for (char c : s) {
    if (!is_value_char(c)) return false;
  }
  return true;
}

// A decimal without sign or leading zeros that fits 32 bits.
std::optional<uint32_t> parse_decimal(std::string_view s) {
  if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(n);
}

// Fails only where the text breaks the format itself: no leading "$", an
// empty field, a bad identifier, a version that is not a plain decimal, a
// malformed or repeated parameter, a salt with characters outside the
// format's set, a hash that is not canonical B64 of 10 to 64 bytes, or fields
// after the hash. What the fields mean is judged later, by the hasher.
Result<PhcString, std::string> parse_phc(std::string_view text) {
  if (text.empty()) return fail(std::string("empty string"));
  if (text[0] != '$') return fail(std::string("missing leading '$'"));

  std::vector<std::string_view> fields;
  size_t start = 1;
  while (true) {
    size_t end = text.find('$', start);
    fields.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (std::string_view f : fields) {
    if (f.empty()) return fail(std::string("empty field"));
  }

  PhcString phc;
  phc.id = fields[0];
  if (!is_name(phc.id)) return fail(std::string("invalid algorithm identifier"));

  size_t i = 1;
  if (i < fields.size() && fields[i].starts_with("v=")) {
    phc.version = parse_decimal(fields[i].substr(2));
    if (!phc.version) return fail(std::string("invalid version"));
    ++i;
  }
  if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
    std::string_view rest = fields[i];
    while (true) {
      size_t comma = rest.find(',');
      std::string_view pair = rest.substr(0, comma);
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos) return fail(std::string("parameter without value"));
      PhcParam p{pair.substr(0, eq), pair.substr(eq + 1)};
      if (!is_name(p.name)) return fail(std::string("invalid parameter name"));
      if (!all_value_chars(p.value)) return fail(std::string("invalid parameter value"));
      for (const PhcParam& seen : phc.params) {
        if (seen.name == p.name) return fail(std::string("duplicate parameter"));
      }
      phc.params.push_back(p);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    ++i;
  }
  if (i < fields.size()) {
    if (!all_value_chars(fields[i])) return fail(std::string("invalid salt"));
    phc.salt = fields[i];
    ++i;
  }
  if (i < fields.size()) {
    auto hash = phc_b64_decode(fields[i]);
    if (!hash) return fail("invalid hash: " + hash.error());
    if (hash->size() < 10 || hash->size() > 64) {
      return fail("hash length " + std::to_string(hash->size()) + " outside 10..64 bytes");
    }
    phc.hash = std::move(hash).value();
    ++i;
  }
  if (i < fields.size()) return fail(std::string("unexpected trailing field"));
  return phc;
}

// Bounds on what a stored verifier may make us compute. A verifier is read
// from the vault file, so a damaged or planted one must not be able to ask for
// terabytes of memory or hours of work. 2 GiB admits the largest setting that
// RFC 9106 recommends; the work bound admits eight passes over it.
constexpr uint64_t kMaxVerifyMemoryKiB = uint64_t{2} << 20;
constexpr uint64_t kMaxVerifyWorkKiB = kMaxVerifyMemoryKiB * 8;

// Argon2's working memory (19 MiB a computation) on a mapping of its own,
// aligned to 2 MiB and advised into transparent huge pages: the kernel then
// supplies it in about ten faults instead of five thousand faults on fresh
// 4 KiB pages, which cost more than the hashing of a whole pass on a busy
// machine. It is filled in one call up front (one pass in the kernel, not a
// fault per page, where huge pages are off) and kept out of core dumps.
// Unmapping hands the pages straight back to the kernel, which clears them
// before any other use: nothing of it stays in the process between unlocks,
// and the resident size between them is unchanged.
constexpr size_t kHugePage = size_t{2} << 20;

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

int map_argon2_memory(uint8_t** memory, size_t bytes) {
  const size_t len = round_up(bytes, kHugePage);
  const size_t span = len + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = round_up(start, kHugePage);
  if (aligned > start) munmap(raw, aligned - start);
  if (start + span > aligned + len) {
    munmap(reinterpret_cast<void*>(aligned + len), start + span - (aligned + len));
  }
  void* block = reinterpret_cast<void*>(aligned);
  // Advice only: a kernel without one of these still gives working memory.
  madvise(block, len, MADV_DONTDUMP);
  madvise(block, len, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  madvise(block, len, MADV_POPULATE_WRITE);
#endif
  *memory = static_cast<uint8_t*>(block);
  return ARGON2_OK;
}

void unmap_argon2_memory(uint8_t* memory, size_t bytes) {
  munmap(memory, round_up(bytes, kHugePage));
}

// An Argon2 run with its working memory from map_argon2_memory. The other
// fields of `ctx` are the caller's.
int run_argon2(argon2_context& ctx, argon2_type type) {
  ctx.allocate_cbk = map_argon2_memory;
  ctx.free_cbk = unmap_argon2_memory;
  return argon2_ctx(&ctx, type);
}

// Argon2id with this program's parameters, as argon2id_hash_raw computes it.
int argon2id_with_our_parameters(std::string_view password, std::span<const uint8_t> salt,
                                 std::span<uint8_t> out) {
  if (password.size() > ARGON2_MAX_PWD_LENGTH) return ARGON2_PWD_TOO_LONG;
  if (salt.size() > ARGON2_MAX_SALT_LENGTH) return ARGON2_SALT_TOO_LONG;
  if (out.size() > ARGON2_MAX_OUTLEN) return ARGON2_OUTPUT_TOO_LONG;
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<uint32_t>(out.size());
  // The library only reads these without ARGON2_FLAG_CLEAR_PASSWORD.
  ctx.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = const_cast<uint8_t*>(salt.data());
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.t_cost = kTimeCost;
  ctx.m_cost = kMemoryCostKiB;
  ctx.lanes = kParallelism;
  ctx.threads = kParallelism;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  return run_argon2(ctx, Argon2_id);
}

// Recomputes an Argon2 verifier; false for anything we cannot or will not
// compute.
bool argon2_matches(std::string_view password, const PhcString& phc) {
  argon2_type type;
  if (phc.id == "argon2id") {
    type = Argon2_id;
  } else if (phc.id == "argon2i") {
    type = Argon2_i;
  } else if (phc.id == "argon2d") {
    type = Argon2_d;
  } else {
    return false;
  }
  uint32_t version = phc.version.value_or(ARGON2_VERSION_13);
  if (version != ARGON2_VERSION_13 && version != ARGON2_VERSION_10) return false;

  std::optional<uint32_t> m, t, p;
  for (const PhcParam& param : phc.params) {
    std::optional<uint32_t>* slot = param.name == "m"   ? &m
                                    : param.name == "t" ? &t
                                    : param.name == "p" ? &p
                                                        : nullptr;
    if (!slot) return false;
    *slot = parse_decimal(param.value);
    if (!*slot) return false;
  }
  if (!m || !t || !p) return false;
  if (*m > kMaxVerifyMemoryKiB || uint64_t{*m} * *t > kMaxVerifyWorkKiB) return false;
  if (password.size() > UINT32_MAX) return false;

  auto salt = phc_b64_decode(*phc.salt);
  if (!salt) return false;

  std::vector<uint8_t> computed(phc.hash->size());
  Wipe wipe_computed(computed);
  argon2_context ctx{};
  ctx.out = computed.data();
  ctx.outlen = static_cast<uint32_t>(computed.size());
  // argon2_context wants mutable pointers; the library only reads them
  // without ARGON2_FLAG_CLEAR_PASSWORD.
  ctx.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = salt->data();
  ctx.saltlen = static_cast<uint32_t>(salt->size());
  ctx.t_cost = *t;
  ctx.m_cost = *m;
  ctx.lanes = *p;
  // One thread computes every lane in turn (the result does not depend on
  // it); a verifier with a huge lane count then cannot make us start
  // thousands of threads.
  ctx.threads = 1;
  ctx.version = version;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  if (run_argon2(ctx, type) != ARGON2_OK) return false;
  return CRYPTO_memcmp(computed.data(), phc.hash->data(), computed.size()) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Key

Key::Key(std::span<const uint8_t, kKeyLen> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

Key::Key(const Key& other) : bytes_(other.bytes_) {}

Key& Key::operator=(const Key& other) {
  bytes_ = other.bytes_;
  return *this;
}

Key::~Key() { clear(); }

void Key::clear() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

bool Key::operator==(const Key& other) const {
  return CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), kKeyLen) == 0;
}

void wipe(void* data, size_t len) {
  if (len > 0) OPENSSL_cleanse(data, len);
}

// ---------------------------------------------------------------------------
// Random source

RandomSource set_random_source(RandomSource source) {
  return g_random_source.exchange(source ? source : &default_random);
}

Status random_bytes(std::span<uint8_t> out) {
  ERR_clear_error();
  if (g_random_source.load()(out.data(), out.size())) return {};
  OPENSSL_cleanse(out.data(), out.size());
  return fail(AppError::crypto("随机数生成失败: " + openssl_error("random source failed")));
}

// ---------------------------------------------------------------------------
// Base64

std::string base64_encode(std::span<const uint8_t> bytes) { return encode(bytes, true); }

Result<std::vector<uint8_t>, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail(std::string("Invalid input length."));
  size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  // Padding only ever completes the last group: at most two "=", and the
  // group keeps at least two symbols. A "=" anywhere else is caught below as
  // an invalid symbol.
  if (pad > 2) return fail(std::string("Invalid padding"));
  return decode_symbols(text.substr(0, text.size() - pad));
}

// ---------------------------------------------------------------------------
// Password verifier

AppResult<std::string> create_password_hash(std::string_view password) {
  std::array<uint8_t, kSaltLen> salt{};
  if (auto st = random_bytes(salt); !st) return fail(std::move(st).error());

  std::array<uint8_t, kKeyLen> hash{};
  Wipe wipe_hash(hash);
  int rc = argon2id_with_our_parameters(password, salt, hash);
  if (rc != ARGON2_OK) {
    return fail(AppError::crypto(std::string("密码哈希失败: ") + argon2_error_message(rc)));
  }
  return "$argon2id$v=19$m=" + std::to_string(kMemoryCostKiB) + ",t=" + std::to_string(kTimeCost) +
         ",p=" + std::to_string(kParallelism) + "$" + encode(salt, false) + "$" +
         encode(hash, false);
}

AppResult<bool> verify_password(std::string_view password, std::string_view verifier) {
  auto phc = parse_phc(verifier);
  if (!phc) return fail(AppError::crypto("哈希解析失败: " + phc.error()));
  if (!phc->salt || !phc->hash) return false;
  return argon2_matches(password, phc.value());
}

// ---------------------------------------------------------------------------
// Key-encryption key

AppResult<Key> derive_key(std::string_view password, std::span<const uint8_t> salt) {
  Key key;
  int rc = argon2id_with_our_parameters(password, salt, {key.data(), kKeyLen});
  if (rc != ARGON2_OK) {
    return fail(AppError::crypto(std::string("密钥派生失败: ") + argon2_error_message(rc)));
  }
  return key;
}

// ---------------------------------------------------------------------------
// Wrapping the data key

AppResult<std::string> encrypt_data_key(const Key& data_key, const Key& kek) {
  std::string text = base64_encode(data_key.bytes());
  Wipe wipe_text(text);

  ERR_clear_error();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, kek.data(), nullptr) != 1) {
    return fail(AppError::crypto("创建加密器失败: " + openssl_error("cipher setup failed")));
  }

  std::vector<uint8_t> out(kNonceLen + text.size() + kTagLen);
  if (auto st = random_bytes(std::span(out.data(), kNonceLen)); !st) {
    return fail(std::move(st).error());
  }

  uint8_t* body = out.data() + kNonceLen;
  int len = 0;
  int final_len = 0;
  bool sealed =
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, out.data()) == 1 &&
      EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const uint8_t*>(text.data()),
                        static_cast<int>(text.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), body + len, &final_len) == 1 &&
      static_cast<size_t>(len + final_len) == text.size() &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen),
                          body + text.size()) == 1;
  if (!sealed) return fail(AppError::crypto("加密失败: " + openssl_error("encryption failed")));
  return base64_encode(out);
}

AppResult<Key> decrypt_data_key(std::string_view wrapped, const Key& kek) {
  auto raw = base64_decode(wrapped);
  if (!raw) return fail(AppError::crypto("Base64 解码失败: " + raw.error()));
  if (raw->size() < kNonceLen) return fail(AppError::crypto("加密数据格式错误"));

  ERR_clear_error();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, kek.data(), nullptr) != 1) {
    return fail(AppError::crypto("创建解密器失败: " + openssl_error("cipher setup failed")));
  }

  const std::string kAuthFailed = "解密失败: ";
  if (raw->size() < kNonceLen + kTagLen) {
    return fail(AppError::crypto(kAuthFailed + "authentication failed"));
  }
  size_t body_len = raw->size() - kNonceLen - kTagLen;
  if (body_len > INT_MAX) return fail(AppError::crypto(kAuthFailed + "input too long"));
  const uint8_t* body = raw->data() + kNonceLen;
  // The tag is handed to OpenSSL through a non-const pointer; it only reads it.
  uint8_t* tag = raw->data() + kNonceLen + body_len;

  std::vector<uint8_t> plain(body_len);
  Wipe wipe_plain(plain);
  int len = 0;
  int final_len = 0;
  bool opened = EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, raw->data()) == 1 &&
                EVP_DecryptUpdate(ctx.get(), plain.data(), &len, body,
                                  static_cast<int>(body_len)) == 1 &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen),
                                    tag) == 1 &&
                EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &final_len) == 1;
  if (!opened) {
    return fail(AppError::crypto(kAuthFailed + openssl_error("authentication failed")));
  }

  if (auto fault = utf8::first_fault(
          {reinterpret_cast<const char*>(plain.data()), plain.size()})) {
    return fail(AppError::crypto(std::string("UTF-8 解码失败: ") +
                                 (fault->truncated ? "incomplete" : "invalid") +
                                 " UTF-8 sequence at index " + std::to_string(fault->index)));
  }

  std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  auto key_bytes = base64_decode(text);
  if (!key_bytes) return fail(AppError::crypto("数据密钥解码失败: " + key_bytes.error()));
  Wipe wipe_key_bytes(key_bytes.value());
  if (key_bytes->size() != kKeyLen) return fail(AppError::crypto("数据密钥长度错误"));
  return Key(std::span<const uint8_t, kKeyLen>(key_bytes->data(), kKeyLen));
}

}  // namespace quillory::crypto
