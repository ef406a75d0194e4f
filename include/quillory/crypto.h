#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillory/errors.h"

namespace quillory::crypto {

// The one Argon2 parameter set of the vault (Argon2id, version 19).
inline constexpr uint32_t kMemoryCostKiB = 19456;
inline constexpr uint32_t kTimeCost = 2;
inline constexpr uint32_t kParallelism = 1;
inline constexpr size_t kKeyLen = 32;
inline constexpr size_t kSaltLen = 16;
inline constexpr size_t kNonceLen = 12;
inline constexpr size_t kTagLen = 16;

// A 32-byte secret that wipes itself (OPENSSL_cleanse) when destroyed or
// cleared.
class Key {
 public:
  Key() = default;
  explicit Key(std::span<const uint8_t, kKeyLen> bytes);
  Key(const Key& other);
  Key& operator=(const Key& other);
  ~Key();

  void clear();
  std::span<const uint8_t, kKeyLen> bytes() const { return bytes_; }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  // Constant-time comparison.
  bool operator==(const Key& other) const;

 private:
  std::array<uint8_t, kKeyLen> bytes_{};
};

// Overwrites the bytes of a buffer that held a secret (a password, key text)
// in a way the compiler cannot drop.
void wipe(void* data, size_t len);
inline void wipe(std::string& s) { wipe(s.data(), s.size()); }

// The operating system's secure random source. Tests swap in a failing one.
using RandomSource = bool (*)(uint8_t* out, size_t len);
// Installs `source` (nullptr restores the default) and returns the previous one.
RandomSource set_random_source(RandomSource source);
// Fills `out`; on failure AppError::Crypto "随机数生成失败: ...".
Status random_bytes(std::span<uint8_t> out);

// Standard Base64 with "=" padding.
std::string base64_encode(std::span<const uint8_t> bytes);
// Strict reader: padding present and canonical, unused low bits zero, no
// whitespace. The error is the decoder's short description.
Result<std::vector<uint8_t>, std::string> base64_decode(std::string_view text);

// The PHC verifier `$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>` (97 chars).
// Failure: "密码哈希失败: ...".
AppResult<std::string> create_password_hash(std::string_view password);
// True when the password matches, false when it does not (or the verifier
// names parameters we cannot compute); an error "哈希解析失败: ..." only when
// the verifier is not a PHC string.
AppResult<bool> verify_password(std::string_view password, std::string_view verifier);

// The key-encryption key: raw Argon2id output over the password and salt.
// Failure: "密钥派生失败: ...".
AppResult<Key> derive_key(std::string_view password, std::span<const uint8_t> salt);

// Base64(nonce 12 | AES-256-GCM(Base64(data_key)) 44 | tag 16): 96 chars.
AppResult<std::string> encrypt_data_key(const Key& data_key, const Key& kek);
AppResult<Key> decrypt_data_key(std::string_view wrapped, const Key& kek);

}  // namespace quillory::crypto
