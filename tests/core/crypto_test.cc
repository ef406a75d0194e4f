/*
 * These tests drive the crypto API through its public functions: keys, base64, the replaceable
 * random source, Argon2 verifiers, key derivation and the wrapping of one key under another.
 * Expected values are fixed wherever the output is deterministic; where salts or nonces are
 * random, the tests check lengths, prefixes and round trips instead. Failures come back as values,
 * so the assertions cover the error kind and text as well as the outcome. The helpers supply
 * predictable keys, a random source that fails, and envelopes with chosen contents that still
 * authenticate. Code that replaces the random source must put the old one back, or later tests
 * would inherit it.
 */
#include "quillory/crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <string>
#include <vector>

namespace quillory::crypto {
namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Bytes count up from `first` and wrap past 255, so key_filled(100) starts 100, 101, 102. Keys
// made from different starts differ in every position.
Key key_filled(uint8_t first) {
  std::array<uint8_t, kKeyLen> raw{};
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(first + i);
  return Key(raw);
}

// The high four bits are written first: 0x9d gives index 9 and then 13, which reads "9d".
std::string hex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Seals `plaintext` the way the wrap does, so the test can put any text
// inside an authentic envelope.
std::string seal(std::string_view plaintext, const Key& kek) {
  // The layout is nonce, ciphertext, tag. GCM ciphertext is as long as its plaintext, so a
  // 44-character text needs 12 + 44 + 16 = 72 bytes. The 0x5a fill is what leaves a constant nonce
  // in the first bytes, and so makes the result repeatable.
  std::vector<uint8_t> out(kNonceLen + plaintext.size() + kTagLen, 0x5a);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  int final_len = 0;
  // The && chain stops at the first OpenSSL call that fails. The order matters too: the tag can be
  // fetched only after EncryptFinal has completed it, and it goes right behind the ciphertext.
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kek.data(), out.data()) == 1 &&
            EVP_EncryptUpdate(ctx, out.data() + kNonceLen, &len,
                              reinterpret_cast<const uint8_t*>(plaintext.data()),
                              static_cast<int>(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, out.data() + kNonceLen + len, &final_len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen,
                                out.data() + kNonceLen + plaintext.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // EXPECT is used because ASSERT cannot appear in a function that returns a value. The context
  // has already been freed on both outcomes.
  EXPECT_TRUE(ok);
  return base64_encode(out);
}

bool failing_source(uint8_t*, size_t) { return false; }

// Scoped replacement of the random source. The destructor restores the earlier one even when an
// ASSERT leaves the test early.
class FailingRandom {
 public:
  // set_random_source returns the source it replaces, which is the value the destructor needs.
  FailingRandom() : previous_(set_random_source(&failing_source)) {}
  ~FailingRandom() { set_random_source(previous_); }

 private:
  RandomSource previous_;
};

TEST(CryptoKey, CopiesCompareAndClear) {
  Key a = key_filled(1);
  Key b = a;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == key_filled(2));

  // A key that differs in one bit of its last byte catches a comparison that stops before the end.
  std::array<uint8_t, kKeyLen> last_differs{};
  std::copy(a.bytes().begin(), a.bytes().end(), last_differs.begin());
  last_differs[kKeyLen - 1] ^= 1;
  EXPECT_FALSE(a == Key(last_differs));

  // Clearing the copy must leave the original alone, so the two cannot share storage. A cleared
  // key equals a default-constructed one.
  b.clear();
  EXPECT_TRUE(b == Key());
  EXPECT_TRUE(a == key_filled(1));
}

TEST(CryptoBase64, EncodesAndRoundTrips) {
  // The plain texts cover the three possible remainders modulo 3, hence two, one or no padding
  // characters. The bytes ff fe fd split into the six-bit values 63, 63, 59, 61, which checks the
  // standard alphabet's "/" at index 63.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.ok()) << encoded;
    EXPECT_EQ(decoded.value(), bytes_of(plain));
  }
  // Lengths 0 to 39 run through the three padding shapes repeatedly, with arbitrary byte values.
  for (size_t n = 0; n < 40; ++n) {
    std::vector<uint8_t> data(n);
    ASSERT_TRUE(random_bytes(data).ok());
    auto back = base64_decode(base64_encode(data));
    ASSERT_TRUE(back.ok()) << n;
    EXPECT_EQ(back.value(), data);
  }
}

TEST(CryptoBase64, RejectsEverythingNotCanonical) {
  // Length is checked before symbols: "Zm9v " has five characters and fails for its length, while
  // " Zm9" has four and fails at its space. In "Zh==" the h stands for 33, binary 100001, but one
  // decoded byte uses just its top two bits, so the set low bit is refused; "Zg==" leaves those
  // bits zero. Messages give the character code in decimal, 104 for h. An "=" ahead of the final
  // padding counts as an invalid symbol.
  const std::pair<const char*, const char*> cases[] = {
      {"Zg", "Invalid input length."},             // padding missing
      {"Zm9vYg=", "Invalid input length."},
      {"Zm9v ", "Invalid input length."},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // unused bits set
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Z===", "Invalid padding"},
      {"====", "Invalid padding"},
      {"Zg=A", "Invalid symbol 61, offset 2."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {" Zm9", "Invalid symbol 32, offset 0."},
      {"Zm\n9", "Invalid symbol 10, offset 2."},
      {"Zm9-", "Invalid symbol 45, offset 3."},  // URL-safe alphabet
      {"Zm9_", "Invalid symbol 95, offset 3."},
      {"Zm9\xc3", "Invalid symbol 195, offset 3."},
  };
  for (const auto& [text, message] : cases) {
    auto r = base64_decode(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}

TEST(CryptoRandom, FailingSourceIsReportedNotFatal) {
  FailingRandom failing;
  std::array<uint8_t, 8> buf{};
  auto st = random_bytes(buf);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), AppError::Kind::Crypto);
  EXPECT_TRUE(st.error().detail().starts_with("随机数生成失败: ")) << st.error().detail();

  // A new verifier needs a random salt and a wrap needs a random nonce, so both must pass on the
  // source's error instead of continuing with predictable bytes.
  auto hash = create_password_hash("pw");
  ASSERT_FALSE(hash.ok());
  EXPECT_TRUE(hash.error().detail().starts_with("随机数生成失败: "));

  auto wrapped = encrypt_data_key(key_filled(1), key_filled(2));
  ASSERT_FALSE(wrapped.ok());
  EXPECT_TRUE(wrapped.error().detail().starts_with("随机数生成失败: "));
}

TEST(CryptoRandom, NullRestoresTheDefault) {
  RandomSource previous = set_random_source(&failing_source);
  // The returned pointer proves that the failing source really was installed before null replaced
  // it.
  EXPECT_EQ(set_random_source(nullptr), &failing_source);
  std::array<uint8_t, 32> a{}, b{};
  ASSERT_TRUE(random_bytes(a).ok());
  ASSERT_TRUE(random_bytes(b).ok());
  // Two independent 32-byte draws coincide with negligible probability, so equality would mean
  // that the buffers were not filled with fresh data.
  EXPECT_NE(a, b);
  set_random_source(previous);
}

TEST(CryptoPasswordHash, MakesDistinctVerifiersThatVerify) {
  auto v1 = create_password_hash("correct horse");
  auto v2 = create_password_hash("correct horse");
  ASSERT_TRUE(v1.ok() && v2.ok());
  // The parameter prefix has 31 characters, the 16-byte salt takes 22 in unpadded base64, then
  // come a "$" and 43 characters for the 32-byte hash: 31 + 22 + 1 + 43 = 97. The separator is
  // therefore at index 53.
  EXPECT_EQ(v1->size(), 97u);
  EXPECT_TRUE(v1->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << v1.value();
  EXPECT_EQ(v1->substr(31 + 22, 1), "$");
  EXPECT_NE(v1.value(), v2.value());

  auto right = verify_password("correct horse", v1.value());
  ASSERT_TRUE(right.ok());
  EXPECT_TRUE(right.value());
  // A wrong password is an ordinary answer, ok with false. Errors are kept for verifiers that
  // cannot be parsed.
  auto wrong = verify_password("correct horsf", v1.value());
  ASSERT_TRUE(wrong.ok());
  EXPECT_FALSE(wrong.value());
}

TEST(CryptoPasswordHash, EmptyPasswordWorks) {
  auto v = create_password_hash("");
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(verify_password("", v.value()).value());
  EXPECT_FALSE(verify_password(" ", v.value()).value());
}

// Made once with Debian's argon2 tool, e.g.
//   echo -n 'correct horse' | argon2 somesaltvalue -id -m 16 -t 3 -p 4 -l 32 -e
// (-m is log2 KiB, -k KiB, -v 10 picks version 16, -l the output length).
TEST(CryptoPasswordHash, VerifiesForeignVerifiers) {
  // Variant, version, memory, passes, lanes and hash length vary here, so verification has to take
  // them from the text and not from the settings used for new hashes. The hashes run from 16 to 64
  // bytes.
  const char* verifiers[] = {
      "$argon2id$v=19$m=65536,t=3,p=4$c29tZXNhbHR2YWx1ZQ$NhjVRuPkE8LULokiXwyEpigOkgIV5y5+MpAM96zb7o0",
      "$argon2i$v=19$m=19456,t=2,p=1$c29tZXNhbHR2YWx1ZQ$G8Y3Gj3AjQwBi+suTnNOBugaMbhJ1SgpXh5vTrpPTV8",
      "$argon2d$v=19$m=4096,t=1,p=2$c29tZXNhbHR2YWx1ZQ$cRTbqxucXbbcm77eQ9o2U3PgMltlbogh",
      "$argon2id$v=16$m=4096,t=1,p=1$c29tZXNhbHR2YWx1ZQ$LuubF0LnSo62b/meGB1ggg",
      // No version piece means version 19.
      "$argon2id$m=4096,t=1,p=1$c29tZXNhbHR2YWx1ZQ$Ye0EBFdw3K+Iaj+jS5/CwSgY6UOnm2gZkEswdJX1kiLzLJ28YSnTdqI7"
      "LbKZLaJNHEEMOo6u+idGTvOQDpP2uQ",
  };
  for (const char* v : verifiers) {
    auto r = verify_password("correct horse", v);
    ASSERT_TRUE(r.ok()) << v;
    EXPECT_TRUE(r.value()) << v;
  }
  // The version is part of the computation: the v=16 hash does not pass as v=19.
  EXPECT_FALSE(
      verify_password("correct horse",
                      "$argon2id$v=19$m=4096,t=1,p=1$c29tZXNhbHR2YWx1ZQ$LuubF0LnSo62b/meGB1ggg")
          .value());
}

TEST(CryptoPasswordHash, UnparsableVerifiersAreErrors) {
  // This pair is well formed, so the two cases that append it fail because of the extra piece
  // after it or the second version before it.
  const char* salt_and_hash = "$c29tZXNhbHR2YWx1ZQ$LuubF0LnSo62b/meGB1ggg";
  // These break the grammar itself: missing names or values, repeated or upper-case parameters,
  // misplaced pieces, bad base64. Hash length belongs here too: 64 bytes pass in the test above,
  // while 66 and 8 do not. A 16-byte hash fills 128 of the 132 bits in 22 characters, so the last
  // character must have four zero low bits; g (32) has them and h (33) does not.
  const std::string cases[] = {
      "",
      "abc",
      "$",
      "argon2id$v=19$m=4096,t=1,p=1",
      "$ARGON2ID$v=19$m=4096,t=1,p=1",
      "$argon2id$$m=4096,t=1,p=1",
      "$argon2id$v=x$m=4096,t=1,p=1",
      "$argon2id$v=019$m=4096,t=1,p=1",
      "$argon2id$v=-19$m=4096,t=1,p=1",
      "$argon2id$v=19$m=4096,,p=1",
      "$argon2id$v=19$m=4096,t,p=1",
      "$argon2id$v=19$m=4096,T=1,p=1",
      "$argon2id$v=19$m=4096,m=4096,p=1",
      "$argon2id$v=19$m=4096,t=1,p=1$",
      "$argon2id$v=19$m=4096,t=1,p=1$sa!t",
      "$argon2id$v=19$m=4096,t=1,p=1$salt$",
      "$argon2id$v=19$m=19456,t=2,p=1$salt$!!!!!!!!!!!!!!",
      "$argon2id$v=19$m=4096,t=1,p=1$c29tZXNhbHR2YWx1ZQ$LuubF0LnSo62b/meGB1ggg==",
      "$argon2id$v=19$m=4096,t=1,p=1$c29tZXNhbHR2YWx1ZQ$LuubF0LnSo62b/meGB1ggh",   // stray low bits
      "$argon2id$v=19$m=4096,t=1,p=1$c29tZXNhbHR2YWx1ZQ$AAAAAAAAAAA",              // 8 bytes
      "$argon2id$v=19$m=4096,t=1,p=1$c29tZXNhbHR2YWx1ZQ$" + std::string(88, 'A'),  // 66 bytes
      "$argon2id$v=19$m=4096,t=1,p=1" + std::string(salt_and_hash) + "$extra",
      "$argon2id$v=19$m=4096,t=1,p=1$v=19" + std::string(salt_and_hash),
  };
  for (const std::string& v : cases) {
    auto r = verify_password("correct horse", v);
    ASSERT_FALSE(r.ok()) << v;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Crypto);
    EXPECT_TRUE(r.error().detail().starts_with("哈希解析失败: ")) << v << " -> " << r.error().detail();
  }
}

TEST(CryptoPasswordHash, ParsableButUncomputableVerifiersAreFalse) {
  const std::string hash = "$LuubF0LnSo62b/meGB1ggg";
  const std::string salt = "$c29tZXNhbHR2YWx1ZQ";
  // Parameter values are still plain text while the verifier is parsed, so "m=abc" and "m=04096"
  // parse and later give false, whereas "v=x" and "v=019" are parse errors. Likewise an absent
  // hash piece is false, but an empty one after a final "$" is an error. On the numeric side,
  // 4294967296 is one past 32 bits, and m=7 is below Argon2's minimum of 8 KiB per lane.
  const std::string cases[] = {
      "$argon2id",
      "$argon2id$v=19$m=4096,t=1,p=1",
      "$argon2id$v=19$m=4096,t=1,p=1" + salt,  // no hash piece
      "$scrypt$ln=15,r=8,p=1" + salt + hash,
      "$argon2x$v=19$m=4096,t=1,p=1" + salt + hash,
      "$argon2id$v=20$m=4096,t=1,p=1" + salt + hash,
      "$argon2id$v=19$t=1,p=1" + salt + hash,
      "$argon2id$v=19$m=abc,t=1,p=1" + salt + hash,
      "$argon2id$v=19$m=04096,t=1,p=1" + salt + hash,
      "$argon2id$v=19$m=4096,t=1,p=1,x=1" + salt + hash,
      "$argon2id$v=19$m=4294967296,t=1,p=1" + salt + hash,
      // Over the memory and work bounds: refused before anything is allocated.
      "$argon2id$v=19$m=4294967295,t=1,p=1" + salt + hash,
      "$argon2id$v=19$m=2097153,t=1,p=1" + salt + hash,
      "$argon2id$v=19$m=8,t=4294967295,p=1" + salt + hash,
      "$argon2id$v=19$m=2097152,t=1,p=16777215" + salt + hash,
      "$argon2id$v=19$m=4096,t=0,p=1" + salt + hash,
      "$argon2id$v=19$m=4096,t=1,p=0" + salt + hash,
      "$argon2id$v=19$m=7,t=1,p=1" + salt + hash,
      "$argon2id$v=19$m=4096,t=1,p=1$c29tZXNhbHR2YWx1ZQ.." + hash,  // salt not B64
      "$argon2id$v=19$m=4096,t=1,p=1$c29tZXNhbHR2YWx1ZR" + hash,    // stray low bits
      "$argon2id$v=19$m=4096,t=1,p=1$c29tZQ" + hash,                // 4-byte salt
  };
  for (const std::string& v : cases) {
    auto r = verify_password("correct horse", v);
    ASSERT_TRUE(r.ok()) << v << " -> " << r.error().detail();
    EXPECT_FALSE(r.value()) << v;
  }
}

// echo -n hunter2 | argon2 0123456789abcdef -id -k 19456 -t 2 -p 1 -l 32 -r
TEST(CryptoDeriveKey, MatchesTheReferenceTool) {
  // The salt is the sixteen characters themselves, not decoded hex. The expected value pins the
  // cost settings and output length of the command above; changing one of them would derive a
  // different key from the same password.
  auto key = derive_key("hunter2", bytes_of("0123456789abcdef"));
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(hex(key->bytes()), "9d4c62adf54ad88fef393e9fda5cb6c12823c19d68ab04cb0a6adca43ca389c0");

  auto empty = derive_key("", bytes_of("0123456789abcdef"));
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty.value() == key.value());
}

TEST(CryptoDeriveKey, ShortSaltFails) {
  // Seven bytes is one short of Argon2's minimum salt of eight.
  auto key = derive_key("hunter2", bytes_of("1234567"));
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().detail(), "密钥派生失败: Salt is too short");
}

TEST(CryptoWrap, RoundTripsWithFreshNonce) {
  Key data_key = key_filled(7);
  Key kek = key_filled(100);
  auto w1 = encrypt_data_key(data_key, kek);
  auto w2 = encrypt_data_key(data_key, kek);
  ASSERT_TRUE(w1.ok() && w2.ok());
  // The 32-byte key is first written as 44 base64 characters. With a 12-byte nonce and a 16-byte
  // tag that makes 72 bytes, which encode to 96 characters.
  EXPECT_EQ(w1->size(), 96u);
  // Sixteen characters hold exactly twelve bytes, so this split separates the nonce from the
  // ciphertext and tag. Both parts must change between two wraps of the same key.
  EXPECT_NE(w1->substr(0, 16), w2->substr(0, 16));
  EXPECT_NE(w1->substr(16), w2->substr(16));

  for (const std::string& w : {w1.value(), w2.value()}) {
    auto back = decrypt_data_key(w, kek);
    ASSERT_TRUE(back.ok()) << back.error().detail();
    EXPECT_TRUE(back.value() == data_key);
  }

  auto foreign = decrypt_data_key(w1.value(), key_filled(101));
  ASSERT_FALSE(foreign.ok());
  EXPECT_TRUE(foreign.error().detail().starts_with("解密失败: ")) << foreign.error().detail();
}

TEST(CryptoWrap, TamperedTextsGiveTheirErrors) {
  Key kek = key_filled(100);
  Key data_key = key_filled(7);
  auto wrapped = encrypt_data_key(data_key, kek);
  ASSERT_TRUE(wrapped.ok());
  std::vector<uint8_t> raw = base64_decode(wrapped.value()).value();
  // Changes the decoded bytes and encodes them again, so the text stays valid base64 and the
  // damage reaches decryption. Each call works on a copy of `raw`.
  auto flipped = [&](size_t at) {
    std::vector<uint8_t> copy = raw;
    copy[at] ^= 0x01;
    return base64_encode(copy);
  };
  auto prefix = [&](size_t n) { return base64_encode(std::span(raw.data(), n)); };
  // The envelope's plaintext is this base64 text and not the raw key, so unwrapping decodes twice,
  // with a UTF-8 check in between.
  std::string key_text = base64_encode(data_key.bytes());
  std::string bad_utf8 = key_text;
  // The byte ff never occurs in UTF-8. The length stays at 44, and the expected error shows that
  // the text check comes before the inner base64 decoding.
  bad_utf8[10] = '\xff';
  std::vector<uint8_t> k31(31, 0xab), k33(33, 0xab);

  struct Case {
    std::string wrapped;
    std::string detail;  // exact, or a prefix when it ends with ": "
  };
  // The cases follow the stages of unwrapping. Eleven bytes cannot hold the nonce, which is a
  // format error; 12 and 27 hold it but lack a full tag, and 28 leaves no ciphertext and a wrong
  // tag, so these fail as decryption. Offsets 0, 30 and 71 fall in the nonce, ciphertext and tag.
  // The sealed cases authenticate and fail later, on UTF-8, inner base64 or the key length.
  const Case cases[] = {
      {"", "加密数据格式错误"},
      {prefix(11), "加密数据格式错误"},
      {prefix(12), "解密失败: "},
      {prefix(27), "解密失败: "},
      {prefix(28), "解密失败: "},
      {flipped(0), "解密失败: "},   // nonce
      {flipped(30), "解密失败: "},  // ciphertext
      {flipped(71), "解密失败: "},  // tag
      {wrapped->substr(0, 95), "Base64 解码失败: Invalid input length."},
      {"!" + wrapped->substr(1), "Base64 解码失败: Invalid symbol 33, offset 0."},
      {seal(base64_encode(k31), kek), "数据密钥长度错误"},
      {seal(base64_encode(k33), kek), "数据密钥长度错误"},
      {seal(key_text.substr(0, 43), kek), "数据密钥解码失败: "},
      {seal(key_text + " ", kek), "数据密钥解码失败: "},
      {seal(bad_utf8, kek), "UTF-8 解码失败: "},
      {seal("\xed\xa0\x80", kek), "UTF-8 解码失败: "},  // an encoded surrogate
      {seal("\xc0\xaf", kek), "UTF-8 解码失败: "},      // overlong
  };
  for (const Case& c : cases) {
    auto r = decrypt_data_key(c.wrapped, kek);
    ASSERT_FALSE(r.ok()) << c.wrapped;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Crypto);
    if (c.detail.ends_with(": ")) {
      EXPECT_TRUE(r.error().detail().starts_with(c.detail)) << c.wrapped << " -> " << r.error().detail();
      // A bare prefix is not enough: the underlying reason has to follow it.
      EXPECT_GT(r.error().detail().size(), c.detail.size()) << "description missing";
    } else {
      EXPECT_EQ(r.error().detail(), c.detail) << c.wrapped;
    }
  }

  // The crafted envelope itself is sound: sealing the real key text unwraps.
  auto resealed = decrypt_data_key(seal(key_text, kek), kek);
  ASSERT_TRUE(resealed.ok());
  EXPECT_TRUE(resealed.value() == data_key);
}

}  // namespace
}  // namespace quillory::crypto
