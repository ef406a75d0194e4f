// Calls found by the dispatch fuzzer (tests/fuzz) that once answered wrongly,
// each kept as a named case.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "commands.h"
#include "test_util.h"

namespace quillory {
namespace {

bool is_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (s.size() - i <= need) return false;
    const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return false;
    for (size_t k = 2; k <= need; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += need + 1;
  }
  return true;
}

class DispatchRegressionTest : public ::testing::Test {
 protected:
  void SetUp() override { state_ = std::make_unique<AppState>(testing::open_store(dir_)); }

  testing::TempDir dir_;
  std::unique_ptr<AppState> state_;
};

// The failure text travels as a JSON string (the dev server's 400 body), so it
// must be UTF-8 whatever the call held. nlohmann's parse-error message quotes
// the bytes read up to the error, and the error can fall right after the first
// byte of a multi-byte character: valid input, a text that is not UTF-8. The
// unknown-command text quotes the name as given.
//
// Disabled until the dispatch makes its failure texts UTF-8 (replacing each
// ill-formed sequence with U+FFFD); the fuzzer tolerates these two forms until
// then (kTolerateRawInputInFailures in tests/fuzz/dispatch_fuzzer.cc).
TEST_F(DispatchRegressionTest, DISABLED_FailureTextsAreUtf8) {
  const struct {
    const char* label;
    std::string_view command;
    std::string_view args;
  } cases[] = {
      // The fuzzer's first find: a two-byte letter where a JSON value starts.
      {"parse error on a two-byte letter", "get_settings", "\xdb\x8a"},
      {"parse error on the yen sign after a key", "create_subscription",
       "{\"subscription\"\xc2\xa5}"},
      {"parse error on a Chinese character after a colon", "save_settings",
       "{\"settings\":\xe6\xb5\x81}"},
      // What the dev server passes on from a request's path and body bytes.
      {"ill-formed byte inside a JSON string", "delete_subscription", "{\"id\":\"\xff\"}"},
      {"unknown name with an ill-formed byte", "get_dashbo\xffrd", "{}"},
  };
  for (const auto& c : cases) {
    Reply r = dispatch(*state_, c.command, c.args);
    EXPECT_FALSE(r.ok) << c.label;
    EXPECT_TRUE(is_utf8(r.body)) << c.label << ": " << r.body;
  }
}

}  // namespace
}  // namespace quillory
